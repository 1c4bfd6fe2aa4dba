#pragma once

#include "History.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QThreadPool;

namespace storage {

// One seat's history and outbox: held here, kept in two files beside each
// other. Reading happens once, on first use, on the caller's thread; every
// change is written a moment later on the shelf's writer, the changes of a
// burst together, so that saving never holds up the window. A file that
// cannot be trusted is set aside and logged, and the seat starts empty.
class SeatStore : public QObject {
    Q_OBJECT
public:
    // Made by Shelf::open; `writer` runs one job at a time, in order.
    SeatStore(std::shared_ptr<QThreadPool> writer, QString agentCode, QString historyPath,
              QString outboxPath);
    // What is not written yet goes to the writer, which the shelf waits for.
    ~SeatStore() override;

    static constexpr std::chrono::milliseconds saveDelay{100};

    const QString& agentCode() const { return m_agentCode; }
    const QString& historyPath() const { return m_historyPath; }
    const QString& outboxPath() const { return m_outboxPath; }

    // The session's messages as last kept.
    const History& history();
    // Keeps the messages of `sessionId`, the newest Limits::maxMessages.
    void save(const QString& sessionId, const QList<ChatAPI::Message>& messages);
    // The visitor left the session: its messages are forgotten at once, and
    // their file is removed.
    void forget();

    // The sends that an earlier run left unanswered, handed out once.
    QList<Unsent> takeRestored();
    // Restored sends not dealt with: the next taker gets them.
    void giveBack(const QList<Unsent>& unsent);
    // A send is under way (or waits to go again) until settled.
    void hold(const Unsent& unsent);
    void settle(const QString& clientMsgId);
    const QList<Unsent>& outbox();

    // Starts writing what waits now rather than after the delay (when no
    // write is under way; one that is takes what waits once it ends).
    void flush();
    // Whether a change waits to be written or is being written.
    bool isWriting() const { return m_writing || m_historyDirty || m_outboxDirty; }

Q_SIGNALS:
    // A write ended; `ok` is false when it failed (the file kept its old content).
    void written(bool ok);

private:
    void load();
    void changed();
    void writeNext();
    std::function<bool()> takeWrite();
    void assertThread() const;

    std::shared_ptr<QThreadPool> m_writer;
    QString m_agentCode;
    QString m_historyPath;
    QString m_outboxPath;
    bool m_loaded = false;
    History m_history;
    QList<Unsent> m_outbox;   // the earlier run's first, then this run's
    QList<Unsent> m_restored; // of those, the ones not yet taken
    bool m_historyDirty = false;
    bool m_outboxDirty = false;
    bool m_writing = false;
    QTimer m_delay;
};

} // namespace storage
