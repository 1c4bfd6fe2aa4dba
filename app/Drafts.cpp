#include "Drafts.h"

#include <QCoreApplication>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <screens/ChatViewController.h>
#include <service/Preferences.h>

namespace {

// Drafts typed but not written yet, by key. Writing the settings file (an
// atomic replace, synced to disk) on every keystroke would make typing wait
// on the disk; the drafts are written a moment after the typing pauses, and
// at once when a conversation screen goes (the application ending included).
class PendingDrafts : public QObject {
public:
    explicit PendingDrafts(QObject* parent)
        : QObject(parent) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(draftWriteDelay);
        QObject::connect(&m_timer, &QTimer::timeout, this, &PendingDrafts::write);
    }

    static PendingDrafts& instance() {
        static QPointer<PendingDrafts> drafts;
        if (!drafts)
            drafts = new PendingDrafts(QCoreApplication::instance());
        return *drafts;
    }

    void set(const QString& key, const QString& text) {
        m_texts.insert(key, text);
        m_timer.start();
    }

    std::optional<QString> find(const QString& key) const {
        const auto it = m_texts.constFind(key);
        return it == m_texts.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

    void write() {
        m_timer.stop();
        if (m_texts.isEmpty())
            return;
        auto settings = ChatAPI::preferences();
        for (auto it = m_texts.cbegin(); it != m_texts.cend(); ++it) {
            if (it.value().isEmpty())
                settings.remove(it.key());
            else
                settings.setValue(it.key(), it.value());
        }
        m_texts.clear();
    }

private:
    QHash<QString, QString> m_texts;
    QTimer m_timer;
};

} // namespace

QString draftKey(const QString& agentCode) {
    return QStringLiteral("seat8426.drafts/") + agentCode;
}

void keepDraft(ChatViewController& chat) {
    const QString key = draftKey(chat.conversation().agentCode());
    PendingDrafts& drafts = PendingDrafts::instance();
    if (const auto unwritten = drafts.find(key))
        chat.restoreDraft(*unwritten);
    else if (const QVariant stored = ChatAPI::preferences().value(key); stored.typeId() == QMetaType::QString)
        chat.restoreDraft(stored.toString());
    QObject::connect(chat.input(), &QLineEdit::textChanged, &drafts,
                     [key, &drafts](const QString& text) { drafts.set(key, text); });
    QObject::connect(&chat, &QObject::destroyed, &drafts, &PendingDrafts::write);
}

void writeDrafts() {
    PendingDrafts::instance().write();
}
