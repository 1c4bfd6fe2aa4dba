// The conversation menu: reload, or start a new session.
#include "ChatViewController.h"

#include <toolkit/AlertController.h>
#include <toolkit/NavigationItem.h>

using namespace Qt::Literals::StringLiterals;

// Offers an action sheet, anchored to the navigation bar's right button, whose first two choices
// call straight into the conversation, while the cancel choice carries an empty handler.
void ChatViewController::showMenu() {
    auto* sheet = new toolkit::AlertController(m_conversation->seatName(), QString(),
                                               toolkit::AlertController::Style::ActionSheet);
    // A choice can come after this screen is gone: the QPointer turns null when the controller is
    // destroyed, so a late choice does nothing instead of reaching a dead m_conversation.
    const QPointer<ChatViewController> self(this);
    sheet->addAction({tr("刷新消息"), toolkit::AlertAction::Style::Default, [self] {
                          if (self)
                              self->m_conversation->pull(false);
                      }});
    sheet->addAction({tr("开始新会话"), toolkit::AlertAction::Style::Default, [self] {
                          if (self)
                              self->m_conversation->connectSession(true);
                      }});
    sheet->addAction({tr("取消"), toolkit::AlertAction::Style::Cancel, {}});
    sheet->setSourceBarButtonItem(navigationItem()->rightBarButtonItem());
    presentViewController(sheet);
}
