#pragma once

#include "Config.h"
#include "Error.h"
#include "Trust.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <unordered_set>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

namespace ChatAPI {

class HeadStart;

// What the service said: an HTTP status and the body, read but not yet parsed.
struct Answer {
    int status = 0;
    QByteArray body;
};

// The client of one service. It owns the configuration, the TLS trust, the
// network managers and every request under way, and is handed to whatever
// talks to the service. It belongs to the thread that made it, which must
// run an event loop; a call from another thread is a bug (asserted).
//
// Requests resume their caller from the event loop once they end, a turn
// after the reply finished, as QCoro's own awaiters do. When their context
// is destroyed they are aborted and resume likewise, with a cancelled error.
// When the client itself goes, every request still under way resumes before
// its destructor returns, cancelled: no caller waits for a loop that will
// not run again.
class Client : public QObject {
    Q_OBJECT
public:
    // Sets up the trust on a worker at once: loading the TLS back end and
    // reading the CA file take a good part of a start.
    explicit Client(const Configuration& configuration, QObject* parent = nullptr);
    // Shares a trust set up elsewhere.
    Client(Configuration configuration, QFuture<Trust> trust, QObject* parent = nullptr);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const Configuration& configuration() const { return m_configuration; }
    // How the trust set-up went; a refused CA file fails every request.
    QFuture<Trust> trust() const { return m_trust; }
    // What a TLS connection of this client trusts, once set up (the socket's
    // opening waits for the first request, which waits for the trust).
    QSslConfiguration tls() const;

    // `path` starts with "/" and is already percent-encoded. An empty `token`
    // sends no "X-Visitor-Token". When `context` is destroyed the request is aborted.
    QCoro::Task<std::expected<Answer, Error>> get(const QString& path, const QString& token,
                                                  QObject* context = nullptr);
    QCoro::Task<std::expected<Answer, Error>> post(const QString& path, const QJsonObject& body,
                                                   const QString& token, QObject* context = nullptr);

    // Answers up to this size are parsed where they arrive; a larger one could
    // hold up the thread for a noticeable time.
    static constexpr qsizetype offloadBytes = qsizetype{256} * 1024;
    // Runs `work` on a worker thread when `bytes` is large enough to stall this
    // thread, else at once; resumes here either way. `work` must touch nothing
    // but what it owns. False when the client went away meanwhile.
    QCoro::Task<bool> offloadIfLarge(qsizetype bytes, std::function<void()> work);

    // Opens the TLS connections of the reads and the writes ahead of their
    // first requests, while the caller goes on; before the trust is set up,
    // as soon as it is.
    void warmUp();
    // Reads go on the writes' pool too, before the first request: for a
    // client whose requests follow one another (a head start's session, then
    // its listing), so that each goes on the connection the first opened
    // instead of waiting for a handshake of its own.
    void useOnePool();

    // How long a closing application waits for the visitor's sends under way.
    static constexpr std::chrono::milliseconds finishWritesLimit{5000};
    // For the end of the application: calls `done` from the event loop once the
    // sends under way are answered, or after `limit`, ending those still under
    // way then so that their senders see them fail and keep their text. A call
    // while one waits changes nothing.
    void finishWrites(std::chrono::milliseconds limit, std::function<void()> done);
    // From finishWrites() on: the application is ending, and a send that fails
    // without an answer was cut off by that end.
    bool isFinishing() const { return m_finishing; }

    // Requests under way (tests and benchmarks check that none leak).
    int requestsInFlight() const { return int(m_exchanges.size()); }

    // The installation's fingerprint, made once and kept in the settings.
    QString deviceFp() const;

    // A launch link's conversation, opened on a worker while this thread
    // builds the window: see HeadStart.h. Once per client.
    void openAhead(const QString& agentCode);
    HeadStart* headStart() const { return m_headStart.get(); }

private:
    struct Exchange;
    using ExchangePtr = std::shared_ptr<Exchange>;

    // A request to `path` with what every request carries.
    ExchangePtr prepare(const QString& path, const QString& token, QObject* context) const;
    QCoro::Task<std::expected<Answer, Error>> run(ExchangePtr exchange);
    void send(const ExchangePtr& exchange);
    void end(const ExchangePtr& exchange);
    QNetworkAccessManager& manager(bool writes);
    void writesSettled();
    void assertThread() const;

    Configuration m_configuration;
    bool m_hostValid = false; // checked once: every request to a bad host fails with why
    QFuture<Trust> m_trust;
    std::optional<Trust> m_trusted; // once the future is done
    std::unordered_set<ExchangePtr> m_exchanges;
    std::vector<ExchangePtr> m_awaitingTrust;
    bool m_warmUpWhenTrusted = false;
    bool m_onePool = false;
    QNetworkAccessManager* m_reads = nullptr;  // made on first use
    QNetworkAccessManager* m_writes = nullptr; // a pool of their own: a send never waits behind polls
    QPointer<QTimer> m_writesDeadline;
    std::function<void()> m_writesDone;
    std::unique_ptr<HeadStart> m_headStart;
    bool m_closing = false;
    bool m_finishing = false;
};

} // namespace ChatAPI
