#pragma once

#include "Config.h"
#include "Opening.h"
#include "Trust.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

// A launch link's conversation, begun on a thread of its own while the GUI
// thread builds and paints the window: the session started and its history
// loaded, through a client of the worker's own with the same configuration
// and trust. Were the requests made from the GUI thread, the session's answer
// would wait for the window before the history could even be asked for.
namespace ChatAPI {

// Owned by the Client that made it, on its thread. Destroying it ends the
// worker: the requests under way are aborted and the thread is joined.
class HeadStart {
public:
    HeadStart(Configuration configuration, QFuture<Trust> trust, QString deviceFp, QString agentCode);
    ~HeadStart();
    HeadStart(const HeadStart&) = delete;
    HeadStart& operator=(const HeadStart&) = delete;

    const QString& agentCode() const { return m_agentCode; }

    // Hands the opening to `done` once it is there, unless `receiver` is gone
    // by then. False, and nothing is handed, when the opening is for another
    // seat or was taken already.
    bool take(const QString& agentCode, QObject* receiver, std::function<void(Opening)> done);

private:
    class Worker;
    void hand();

    QString m_agentCode;
    bool m_taken = false;
    std::optional<Opening> m_opening;
    QPointer<QObject> m_receiver;
    std::function<void(Opening)> m_done;
    QObject m_here; // receives the opening on the owner's thread
    std::unique_ptr<Worker> m_worker;
};

} // namespace ChatAPI
