#include "Client.h"

#include "Completion.h"
#include "HeadStart.h"
#include "Preferences.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <utility>

namespace ChatAPI {
namespace {

// Drained from the network thread through a bounded buffer, so that a large
// answer is handed over in slices rather than in one long run of events.
constexpr qint64 readBufferBytes = qint64{256} * 1024;

Error timedOut() {
    return Error::transport(QNetworkReply::TimeoutError,
                            QCoreApplication::translate("QNetworkReply", "Network operation timed out"));
}

// Refused here, not by the network layer: no words of its own come with
// it, and the screens say what maxAnswerBytes is.
Error tooLarge() {
    Error error = Error::transport(QNetworkReply::UnknownContentError, {});
    error.hasMessage = false;
    return error;
}

QFuture<Trust> trustOnWorker(const CaFile& caFile) {
    return QtConcurrent::run([caFile] { return makeTrust(caFile); });
}

} // namespace

// Why the client itself ended a reply.
enum class Abort { None, Context, Deadline, TooLarge };

// One request under way, or one piece of work on a worker.
struct Client::Exchange {
    QNetworkRequest request;
    QByteArray payload; // a post's body
    bool write = false;
    bool hasContext = false;
    QPointer<QObject> context;
    QMetaObject::Connection contextGone;
    QNetworkReply* reply = nullptr;
    Abort abort = Abort::None;
    QByteArray body;
    bool ended = false; // the result is in; the caller resumes from the event loop
    std::expected<Answer, Error> result = std::unexpected(Error::cancelled());
    Completion done;
};

Client::Client(const Configuration& configuration, QObject* parent)
    : Client(configuration, trustOnWorker(configuration.caFile), parent) {}

Client::Client(Configuration configuration, QFuture<Trust> trust, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_hostValid(isValidServiceHost(m_configuration.serviceHost))
    , m_trust(std::move(trust)) {
    // The settings hold the device fingerprint, which alone can resume the
    // visitor's session.
    makePreferencesPrivate();
    if (m_trust.isFinished()) {
        m_trusted = m_trust.result();
        return;
    }
    // A watcher, not then(): it goes with the client, should the client go first.
    auto* watcher = new QFutureWatcher<Trust>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        m_trusted = watcher->result();
        watcher->deleteLater();
        for (const ExchangePtr& exchange : std::exchange(m_awaitingTrust, {}))
            send(exchange);
        if (std::exchange(m_warmUpWhenTrusted, false))
            warmUp();
    });
    watcher->setFuture(m_trust);
}

Client::~Client() {
    assertThread();
    m_closing = true;
    // The head start's worker ends first: its requests are aborted and it is joined.
    m_headStart.reset();
    delete m_writesDeadline.data();
    m_awaitingTrust.clear();
    // Every caller still waiting resumes now, before the managers and their
    // replies go: no event loop may run again to resume them later.
    const std::unordered_set<ExchangePtr> exchanges = std::exchange(m_exchanges, {});
    for (const ExchangePtr& exchange : exchanges) {
        QObject::disconnect(exchange->contextGone);
        if (QNetworkReply* reply = std::exchange(exchange->reply, nullptr)) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
        if (!exchange->ended)
            exchange->result = std::unexpected(Error::cancelled());
    }
    for (const ExchangePtr& exchange : exchanges)
        exchange->done.finish();
}

void Client::assertThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "ChatAPI::Client",
               "used from a thread it does not belong to");
}

QSslConfiguration Client::tls() const {
    assertThread();
    Q_ASSERT_X(m_trusted, "ChatAPI::Client::tls", "the trust is not set up yet");
    if (m_trusted && *m_trusted)
        return **m_trusted;
    return QSslConfiguration::defaultConfiguration();
}

QNetworkAccessManager& Client::manager(bool writes) {
    QNetworkAccessManager*& slot = writes || m_onePool ? m_writes : m_reads;
    if (!slot) {
        slot = new QNetworkAccessManager(this);
        // Redirects are followed within the origin only, so the token header
        // never travels to another host; any other is refused.
        slot->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    return *slot;
}

Client::ExchangePtr Client::prepare(const QString& path, const QString& token, QObject* context) const {
    assertThread();
    auto exchange = std::make_shared<Exchange>();
    exchange->request =
        QNetworkRequest(QUrl(QStringLiteral("https://") + m_configuration.serviceHost + path));
    if (!token.isEmpty())
        exchange->request.setRawHeader(QByteArrayLiteral("X-Visitor-Token"), token.toUtf8());
    exchange->hasContext = context != nullptr;
    exchange->context = context;
    return exchange;
}

QCoro::Task<std::expected<Answer, Error>> Client::get(const QString& path, const QString& token,
                                                      QObject* context) {
    return run(prepare(path, token, context));
}

QCoro::Task<std::expected<Answer, Error>> Client::post(const QString& path, const QJsonObject& body,
                                                       const QString& token, QObject* context) {
    ExchangePtr exchange = prepare(path, token, context);
    exchange->request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    exchange->payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    exchange->write = true;
    return run(std::move(exchange));
}

QCoro::Task<std::expected<Answer, Error>> Client::run(ExchangePtr exchange) {
    if (!m_hostValid)
        co_return std::unexpected(
            Error::transport(QNetworkReply::HostNotFoundError,
                             QStringLiteral("invalid service host '%1' (expected HOST or HOST:PORT)")
                                 .arg(m_configuration.serviceHost)));
    if (m_closing || (exchange->hasContext && !exchange->context))
        co_return std::unexpected(Error::cancelled());

    QNetworkRequest& request = exchange->request;
    request.setTransferTimeout(static_cast<int>(m_configuration.requestTimeout.count()));
    // No cache is attached, so nothing is stored or served from one, and the
    // requests carry no cache headers of their own.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    m_exchanges.insert(exchange);
    if (exchange->hasContext) {
        const std::weak_ptr<Exchange> weak = exchange;
        exchange->contextGone = QObject::connect(exchange->context, &QObject::destroyed, this, [this, weak] {
            const ExchangePtr gone = weak.lock();
            if (!gone || gone->ended)
                return;
            gone->abort = Abort::Context;
            if (gone->reply) {
                gone->reply->abort();
                return;
            }
            std::erase(m_awaitingTrust, gone);
            end(gone);
        });
    }
    if (m_trusted)
        send(exchange);
    else
        m_awaitingTrust.push_back(exchange);

    // The client may be gone once this resumes: only the exchange is touched.
    co_await exchange->done.wait();
    co_return std::move(exchange->result);
}

void Client::send(const ExchangePtr& exchange) {
    if (exchange->ended)
        return;
    if (!*m_trusted) {
        exchange->result =
            std::unexpected(Error::transport(QNetworkReply::SslHandshakeFailedError, m_trusted->error()));
        end(exchange);
        return;
    }
    exchange->request.setSslConfiguration(**m_trusted);
    QNetworkReply* reply = exchange->write ? manager(true).post(exchange->request, exchange->payload)
                                           : manager(false).get(exchange->request);
    exchange->reply = reply;
    const std::weak_ptr<Exchange> weak = exchange;
    // Queued: the reply may be inside one of its own signals.
    const auto abortFor = [reply, weak](Abort why) {
        const ExchangePtr live = weak.lock();
        if (!live || live->abort != Abort::None)
            return;
        live->abort = why;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // Qt's own text goes to the visitor; standard error says how to trust the authority.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [this](const QList<QSslError>& errors) {
        if (const QString hint = untrustedHint(errors, m_configuration.caFile); !hint.isEmpty())
            std::fputs(hint.toLocal8Bit().constData(), stderr);
    });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [abortFor] { abortFor(Abort::Deadline); });
    deadline->start(m_configuration.requestDeadline);
    // Refused as soon as the size shows: first from the announced length, then
    // from what has arrived. An answer within the limit gets its room at once.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, weak, abortFor] {
        const ExchangePtr live = weak.lock();
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > maxAnswerBytes)
            abortFor(Abort::TooLarge);
        else if (live && announced > live->body.capacity())
            live->body.reserve(static_cast<qsizetype>(announced));
    });
    reply->setReadBufferSize(readBufferBytes);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, weak, abortFor] {
        const ExchangePtr live = weak.lock();
        if (!live || !reply->isOpen())
            return;
        live->body.append(reply->readAll());
        if (live->body.size() > maxAnswerBytes)
            abortFor(Abort::TooLarge);
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, weak] {
        if (const ExchangePtr live = weak.lock())
            end(live);
    });
}

// Turns a finished reply into what the service said, or a transport error.
namespace {

std::expected<Answer, Error> read(QNetworkReply& reply, Abort abort, QByteArray body) {
    switch (abort) {
    case Abort::Context:
        return std::unexpected(Error::cancelled());
    case Abort::Deadline:
        return std::unexpected(timedOut());
    case Abort::TooLarge:
        return std::unexpected(tooLarge());
    case Abort::None:
        break;
    }
    // The idle time-out aborts the reply too; say what happened, not "cancelled".
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return std::unexpected(timedOut());

    // The service answered when there is an HTTP status. A reply error that
    // comes with a 2xx status (a body that cannot be decoded, a transfer cut
    // short) is transport, and so is a refused redirect.
    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const bool success = isSuccessStatus(status);
    const bool redirectRefused = reply.error() == QNetworkReply::InsecureRedirectError ||
                                 reply.error() == QNetworkReply::TooManyRedirectsError;
    if (reply.error() != QNetworkReply::NoError && (!statusAttribute.isValid() || success || redirectRefused))
        return std::unexpected(Error::transport(reply.error(), reply.errorString()));
    return Answer{status, std::move(body)};
}

} // namespace

void Client::end(const ExchangePtr& exchange) {
    if (exchange->ended)
        return;
    exchange->ended = true;
    QObject::disconnect(exchange->contextGone);
    if (QNetworkReply* reply = std::exchange(exchange->reply, nullptr)) {
        if (reply->isOpen())
            exchange->body.append(reply->readAll());
        exchange->result = read(*reply, exchange->abort, std::move(exchange->body));
        reply->disconnect();
        reply->deleteLater();
    } else if (exchange->abort == Abort::Context) {
        exchange->result = std::unexpected(Error::cancelled());
    }
    // The caller resumes from the event loop, not inside the reply's signal.
    QMetaObject::invokeMethod(
        this,
        [this, exchange] {
            m_exchanges.erase(exchange);
            if (m_writesDeadline && std::none_of(m_exchanges.begin(), m_exchanges.end(),
                                                 [](const ExchangePtr& e) { return e->write; }))
                writesSettled();
            exchange->done.finish();
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> Client::offloadIfLarge(qsizetype bytes, std::function<void()> work) {
    assertThread();
    if (bytes < offloadBytes) {
        work();
        co_return true;
    }
    if (m_closing)
        co_return false;
    auto exchange = std::make_shared<Exchange>();
    m_exchanges.insert(exchange);
    auto* watcher = new QFutureWatcher<void>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, exchange] {
        watcher->deleteLater();
        exchange->result = Answer{};
        end(exchange);
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
    co_await exchange->done.wait();
    co_return exchange->result.has_value();
}

void Client::warmUp() {
    assertThread();
    if (!m_trusted) {
        m_warmUpWhenTrusted = true;
        return;
    }
    if (!*m_trusted || !m_hostValid || m_closing)
        return;
    const QUrl url(QStringLiteral("https://") + m_configuration.serviceHost);
    const auto port = static_cast<quint16>(url.port(443));
    // The protocols that a request offers: without HTTP/2 among them, Qt keeps
    // the connection apart from the requests', and the first opens another.
    QSslConfiguration tls = **m_trusted;
    tls.setAllowedNextProtocols(
        {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    manager(true).connectToHostEncrypted(url.host(), port, tls);
    if (!m_onePool)
        manager(false).connectToHostEncrypted(url.host(), port, tls);
}

void Client::useOnePool() {
    assertThread();
    m_onePool = true;
}

void Client::finishWrites(std::chrono::milliseconds limit, std::function<void()> done) {
    assertThread();
    m_finishing = true;
    if (m_writesDeadline)
        return;
    m_writesDone = std::move(done);
    m_writesDeadline = new QTimer(this);
    m_writesDeadline->setSingleShot(true);
    QObject::connect(m_writesDeadline, &QTimer::timeout, this, &Client::writesSettled);
    if (std::none_of(m_exchanges.begin(), m_exchanges.end(), [](const ExchangePtr& e) { return e->write; }))
        writesSettled();
    else
        m_writesDeadline->start(limit);
}

// The wait is over: the sends still under way are ended (their senders see
// them fail and keep their text), and the waiter is called from the event
// loop, after every sender has had its answer.
void Client::writesSettled() {
    QTimer* deadline = m_writesDeadline.data();
    if (!deadline)
        return;
    m_writesDeadline = nullptr;
    deadline->deleteLater();
    for (const ExchangePtr& exchange : m_exchanges)
        if (exchange->write && exchange->reply)
            exchange->reply->abort();
    if (std::function<void()> done = std::exchange(m_writesDone, {}))
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
}

QString Client::deviceFp() const {
    assertThread();
    QSettings settings = preferences();
    const QString key = QStringLiteral("seat8426.device_fp");
    if (QString stored = settings.value(key).toString(); !stored.isEmpty())
        return stored;
    QString fp = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(u'-').left(32);
    settings.setValue(key, fp);
    return fp;
}

void Client::openAhead(const QString& agentCode) {
    assertThread();
    if (m_headStart || m_closing)
        return;
    m_headStart = std::make_unique<HeadStart>(m_configuration, m_trust, deviceFp(), agentCode);
}

} // namespace ChatAPI
