#include "Drafts.h"

#include <QLineEdit>
#include <screens/ChatViewController.h>
#include <service/Preferences.h>

QString draftKey(const QString& agentCode) {
    return QStringLiteral("seat8426.drafts/") + agentCode;
}

void keepDraft(ChatViewController& chat) {
    const QString key = draftKey(chat.agentCode());
    if (const QVariant stored = ChatAPI::preferences().value(key); stored.typeId() == QMetaType::QString)
        chat.input()->setText(stored.toString());
    QObject::connect(chat.input(), &QLineEdit::textChanged, &chat, [key](const QString& text) {
        auto settings = ChatAPI::preferences();
        if (text.isEmpty())
            settings.remove(key);
        else
            settings.setValue(key, text);
    });
}
