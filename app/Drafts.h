#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

class ChatViewController;

// What the visitor was typing, kept per seat code in the settings: a new
// conversation screen for the same seat, in this run or a later one, starts
// with it. It follows every change of the input, so a send (which empties the
// input) clears it, and a text that a failed send puts back is kept again.
// The settings are written `draftWriteDelay` after the typing pauses, and when
// the screen is destroyed.
constexpr std::chrono::milliseconds draftWriteDelay{500};

// Drafts typed but not written yet, by key. Writing the settings file (an
// atomic replace, synced to disk) on every keystroke would make typing wait
// on the disk; the drafts are written a moment after the typing pauses, and
// at once when a conversation screen goes (the application ending included).
class Drafts : public QObject {
public:
    explicit Drafts(QObject* parent = nullptr);

    // Starts `chat` with its seat's draft and keeps what is typed into it.
    void keep(ChatViewController& chat);
    // Writes the drafts not written yet.
    void write();

private:
    void set(const QString& key, const QString& text);
    std::optional<QString> find(const QString& key) const;

    QHash<QString, QString> m_texts;
    QTimer m_timer;
};

// The settings key of a seat's draft.
QString draftKey(const QString& agentCode);
