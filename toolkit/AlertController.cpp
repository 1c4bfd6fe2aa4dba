/*
 * Builds a panel with an optional title, an optional message and one button per action, and lets
 * at most one choice come out of it. A click, chooseAction and cancel all end in choose, which
 * marks the alert as chosen, has the presenting controller dismiss it and queues the handler.
 * escape goes the same way, except that it dismisses a sheet without a cancel action itself.
 * Choices count only while isPresented holds, so the alert has to be on its presenter first.
 */
#include "toolkit/AlertController.h"

#include "toolkit/Accessibility.h"
#include "toolkit/BarButtonItem.h"
#include "toolkit/ButtonText.h"
#include "toolkit/EmojiLabel.h"
#include "toolkit/FocusRingButton.h"
#include "toolkit/Style.h"
#include "toolkit/ViewController.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMargins>
#include <QPainter>
#include <QPushButton>

namespace toolkit {

namespace {

// An alert's layout and type, in points as on the phone.
constexpr QMargins contentMargins{16, 18, 16, 8};
constexpr int textSpacing = 6;   // between the title, the message and the buttons
constexpr int buttonsTop = 8;    // above the first button
constexpr int buttonSpacing = 2; // between buttons
constexpr int buttonHeight = 40; // the least
constexpr qreal cornerRadius = 14;
constexpr qreal alertTitleSize = 17;
constexpr qreal sheetTitleSize = 13;
constexpr qreal messageSize = 13;
constexpr qreal actionSize = 17;

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new EmojiLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

AlertController::AlertController(const QString& title, const QString& message, Style preferredStyle,
                                 QWidget* parent)
    : QFrame(parent)
    , m_title(title)
    , m_message(message)
    , m_style(preferredStyle)
    , m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("alertController"));
    // Keeps the corners outside the rounded rectangle drawn by paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Comes before the name and description, since setting those can make Qt create the accessible
    // interface for this widget.
    ensureAccessibleRoles();
    setAccessibleName(m_title);
    setAccessibleDescription(m_message);
    m_layout->setContentsMargins(contentMargins);
    m_layout->setSpacing(textSpacing);
    // An empty title or message gets no label at all, so it takes up neither height nor spacing.
    if (!m_title.isEmpty()) {
        auto* label = makeLabel(
            m_title,
            systemFont(preferredStyle == Style::Alert ? alertTitleSize : sheetTitleSize, QFont::DemiBold),
            this);
        label->setObjectName(QStringLiteral("alertTitle"));
        m_layout->addWidget(label);
    }
    if (!m_message.isEmpty()) {
        auto* label = makeLabel(m_message, systemFont(messageSize), this);
        label->setObjectName(QStringLiteral("alertMessage"));
        m_layout->addWidget(label);
    }
    rebuildButtons();
}

AlertController::~AlertController() = default;

void AlertController::setSourceBarButtonItem(BarButtonItem* item) {
    m_source = item;
}

BarButtonItem* AlertController::sourceBarButtonItem() const {
    return m_source;
}

// Rebuilds everything because one more action can move the others: a second puts an alert's
// buttons side by side, a third stacks them again, and a sheet's cancel button must stay last. The
// old buttons are deleted, so take pointers or set the focus only after the last action is added.
void AlertController::addAction(AlertAction action) {
    m_actions.append(std::move(action));
    rebuildButtons();
}

ViewController* AlertController::presentingViewController() const {
    return m_presenting;
}

// A queued alert has a presenter too, so the presenter must also name this alert as the one it
// shows.
bool AlertController::isPresented() const {
    return m_presenting && m_presenting->presentedViewController() == this;
}

void AlertController::rebuildButtons() {
    // Takes the old buttons with it and drops out of the layout; m_buttons must be cleared before
    // anything reads it again.
    delete m_buttonBox;
    m_buttons.clear();
    m_buttonBox = new QWidget(this);
    // Two alert buttons sit side by side, everything else stacks; a sheet's
    // cancel button comes last.
    const bool sideBySide = m_style == Style::Alert && m_actions.size() == 2;
    QBoxLayout* box = sideBySide ? static_cast<QBoxLayout*>(new QHBoxLayout(m_buttonBox))
                                 : static_cast<QBoxLayout*>(new QVBoxLayout(m_buttonBox));
    box->setContentsMargins(0, buttonsTop, 0, 0);
    box->setSpacing(buttonSpacing);
    // Indexes into m_actions in screen order. A sheet given Cancel, Save and Delete in that order
    // yields 1, 2, 0.
    QList<qsizetype> order;
    for (qsizetype i = 0; i < m_actions.size(); ++i)
        if (m_style == Style::Alert || m_actions[i].style != AlertAction::Style::Cancel)
            order.append(i);
    if (m_style == Style::ActionSheet)
        for (qsizetype i = 0; i < m_actions.size(); ++i)
            if (m_actions[i].style == AlertAction::Style::Cancel)
                order.append(i);
    for (qsizetype index : order) {
        const AlertAction& action = m_actions[index];
        // Its ring shows which button Return presses as soon as the alert appears.
        auto* button = new FocusRingButton(literalButtonText(action.title), m_buttonBox);
        button->setAccessibleName(action.title);
        button->setFlat(true);
        button->setMinimumHeight(buttonHeight);
        button->setFont(systemFont(actionSize, action.style == AlertAction::Style::Cancel ? QFont::DemiBold
                                                                                          : QFont::Normal));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText,
                         action.style == AlertAction::Style::Destructive ? systemRed() : systemBlue());
        button->setPalette(palette);
        // The title as it was given, which buttonForAction compares; the visible text has been
        // through literalButtonText and may differ.
        button->setProperty("actionTitle", action.title);
        // Captures the index in m_actions, not the place on screen, so a sheet's reordering does
        // not change which handler runs.
        connect(button, &QPushButton::clicked, this, [this, index] { choose(index); });
        box->addWidget(button);
        m_buttons.append(button);
    }
    m_layout->addWidget(m_buttonBox);
}

QPushButton* AlertController::buttonForAction(const QString& title) const {
    for (QPushButton* button : m_buttons)
        if (button->property("actionTitle").toString() == title)
            return button;
    return nullptr;
}

// With equal titles the action added first wins.
bool AlertController::chooseAction(const QString& title) {
    for (qsizetype i = 0; i < m_actions.size(); ++i) {
        if (m_actions[i].title == title) {
            if (!isPresented() || m_chosen)
                return false;
            choose(i);
            return true;
        }
    }
    return false;
}

bool AlertController::cancel() {
    for (qsizetype i = 0; i < m_actions.size(); ++i) {
        if (m_actions[i].style == AlertAction::Style::Cancel) {
            if (!isPresented() || m_chosen)
                return false;
            choose(i);
            return true;
        }
    }
    return false;
}

bool AlertController::escape() {
    if (!isPresented() || m_chosen)
        return false;
    // The checks above have passed, so false here means there is no cancel action. An alert with
    // two ordinary actions then stays open and escape returns false.
    if (cancel())
        return true;
    if (m_style == Style::Alert && m_actions.size() == 1) {
        choose(0);
        return true;
    }
    if (m_style == Style::ActionSheet) {
        // choose is bypassed here, so the flag is set by hand; a late click on a button then does
        // nothing.
        m_chosen = true;
        m_presenting->dismissAlert(this);
        return true;
    }
    return false;
}

void AlertController::setPreferredAction(const QString& title) {
    m_preferred = title;
}

// Looked up on each call, so the preferred title may be set before its action is added, and a
// title that matches no action is passed over. Empty when there are no actions.
QString AlertController::preferredAction() const {
    for (const AlertAction& action : m_actions)
        if (action.title == m_preferred)
            return m_preferred;
    for (const AlertAction& action : m_actions)
        if (action.style != AlertAction::Style::Cancel)
            return action.title;
    return m_actions.isEmpty() ? QString() : m_actions.first().title;
}

// Without actions the alert itself takes the focus, so that Escape still reaches keyPressEvent.
void AlertController::focusPreferredAction() {
    if (QPushButton* button = buttonForAction(preferredAction()))
        button->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void AlertController::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            focused && m_buttons.contains(focused))
            focused->click();
        else
            chooseAction(preferredAction());
        break;
    case Qt::Key_Escape:
        // The result is ignored: the key is accepted even when nothing could be dismissed, and so
        // does not travel on to the parent.
        escape();
        break;
    case Qt::Key_Up:
        focusNextPrevChild(false);
        break;
    case Qt::Key_Down:
        focusNextPrevChild(true);
        break;
    default:
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool AlertController::focusNextPrevChild(bool next) {
    // Returning true tells Qt the move is done, which keeps the focus from leaving the alert.
    if (m_buttons.isEmpty())
        return true;
    const qsizetype count = m_buttons.size();
    const qsizetype current = m_buttons.indexOf(qobject_cast<QPushButton*>(QApplication::focusWidget()));
    // Adding count - 1 steps back without going negative: with three buttons, back from 0 gives (0
    // + 2) % 3 = 2. When no button has the focus, forward starts at the first and back at the
    // last.
    qsizetype target = current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : count - 1)) % count;
    m_buttons[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void AlertController::choose(qsizetype index) {
    if (m_chosen || !isPresented() || index < 0 || index >= m_actions.size())
        return;
    // Set before the dismissal, so that a second click or key press arriving meanwhile is turned
    // away.
    m_chosen = true;
    // The alert goes first; the handler runs afterwards from the event loop,
    // so it may present another alert or destroy the presenting screen.
    std::function<void()> handler = m_actions[index].handler;
    // Becomes null if the presenter is destroyed before the queued call runs; the handler is then
    // dropped.
    QPointer<ViewController> presenter = m_presenting;
    presenter->dismissAlert(this);
    // The application is the context object, so the queued call does not depend on the alert still
    // existing.
    if (handler)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [presenter, handler = std::move(handler)] {
                if (presenter)
                    handler();
            },
            Qt::QueuedConnection);
}

void AlertController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 252));
    painter.drawRoundedRect(rect(), cornerRadius, cornerRadius);
}

} // namespace toolkit
