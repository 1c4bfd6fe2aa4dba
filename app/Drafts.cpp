/*
 * Carries unsent text from one chat screen to the next: keep() fills a screen's input, then routes
 * its changes through set() into a map that write() empties into the settings.
 */
#include "Drafts.h"

#include <QLineEdit>
#include <screens/ChatViewController.h>
#include <service/Preferences.h>

Drafts::Drafts(QObject* parent)
    : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(draftWriteDelay);
    QObject::connect(&m_timer, &QTimer::timeout, this, &Drafts::write);
}

void Drafts::set(const QString& key, const QString& text) {
    m_texts.insert(key, text);
    // Restarts a running timer: changes at 0 and 300 ms give one write, at about 800 ms.
    m_timer.start();
}

std::optional<QString> Drafts::find(const QString& key) const {
    const auto it = m_texts.constFind(key);
    return it == m_texts.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void Drafts::write() {
    m_timer.stop();
    if (m_texts.isEmpty())
        return;
    auto settings = ChatAPI::preferences();
    for (auto it = m_texts.cbegin(); it != m_texts.cend(); ++it) {
        // An emptied input stays in the map as an empty text until here, so that the draft stored
        // earlier is removed.
        if (it.value().isEmpty())
            settings.remove(it.key());
        else
            settings.setValue(it.key(), it.value());
    }
    m_texts.clear();
}

QString draftKey(const QString& agentCode) {
    return QStringLiteral("seat8426.drafts/") + agentCode;
}

void Drafts::keep(ChatViewController& chat) {
    const QString key = draftKey(chat.conversation().agentCode());
    // Unwritten text is newer than the stored one and wins even when empty.
    if (const auto unwritten = find(key))
        chat.restoreDraft(*unwritten);
    else if (const QVariant stored = ChatAPI::preferences().value(key); stored.typeId() == QMetaType::QString)
        chat.restoreDraft(stored.toString());
    // Connected after the restore, so that restoring is not itself recorded as a change.
    QObject::connect(chat.input(), &QLineEdit::textChanged, this,
                     [this, key](const QString& text) { set(key, text); });
    QObject::connect(&chat, &QObject::destroyed, this, &Drafts::write);
}
