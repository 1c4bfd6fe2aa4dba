#include "Request.h"

#include "Config.h"
#include "Exchange.h"
#include "ReadThread.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <malloc.h>
#include <memory>
#include <utility>

namespace ChatAPI {
namespace {

std::atomic<int> inFlight = 0;

// The sends under way, and, while the application ends, what waits for them.
QList<QPointer<QNetworkReply>>& writesInFlight() {
    static QList<QPointer<QNetworkReply>> writes;
    return writes;
}
QPointer<QTimer> writesDeadline;
std::function<void()> writesDone;

// The wait is over: the sends still under way are ended (their senders
// resume inside abort() and keep their text), and the waiter is called from
// the event loop, after every sender has had its answer.
void writesSettled() {
    QTimer* deadline = writesDeadline.data();
    if (!deadline)
        return;
    writesDeadline = nullptr;
    deadline->deleteLater();
    for (const QPointer<QNetworkReply>& reply : std::exchange(writesInFlight(), {}))
        if (reply)
            reply->abort();
    if (std::function<void()> done = std::exchange(writesDone, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
}

QNetworkReply* trackWrite(QNetworkReply* reply) {
    writesInFlight().append(reply);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        writesInFlight().removeAll(reply);
        if (writesInFlight().isEmpty())
            writesSettled();
    });
    return reply;
}

// Answers up to this size are parsed where they arrive; a larger one could
// hold up the GUI thread for a noticeable time.
constexpr qsizetype offloadBytes = qsizetype{256} * 1024;
constexpr qsizetype compactBytes = qsizetype{4} * 1024 * 1024;
constexpr qint64 readBufferBytes = qint64{256} * 1024;

// The GUI thread's writes have a manager, and so a connection pool, of their
// own; its reads go through the read thread's. Qt opens at most six
// connections per host and manager, and a visitor's send must never wait
// behind polls that a slow service keeps open.
QPointer<QNetworkAccessManager>& writesManager() {
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// A worker thread's one manager, while its ThreadNetwork lives.
thread_local QNetworkAccessManager* threadManager = nullptr;

// The manager for this thread's writes.
QNetworkAccessManager& writesNetwork() {
    if (threadManager)
        return *threadManager;
    QPointer<QNetworkAccessManager>& slot = writesManager();
    if (!slot) {
        awaitTrust();
        (void)applyConfiguredCaFile();
        slot = detail::makeManager(QCoreApplication::instance());
        // Closed while the application still exists, so that their TLS
        // connections wind down before Qt's own teardown.
        static const bool routineAdded = [] {
            qAddPostRoutine([] { delete writesManager().data(); });
            return true;
        }();
        Q_UNUSED(routineAdded);
    }
    return *slot;
}

Error timedOut() {
    return Error::transport(QNetworkReply::TimeoutError,
                            QCoreApplication::translate("QNetworkReply", "Network operation timed out"));
}

std::expected<QNetworkRequest, Error> prepare(const QString& path, const QString& token) {
    const std::expected<QString, QString> host = checkedServiceHost();
    if (!host)
        return std::unexpected(Error::transport(QNetworkReply::HostNotFoundError, host.error()));
    QNetworkRequest request(QUrl(QStringLiteral("https://") + *host + path, QUrl::StrictMode));
    request.setTransferTimeout(static_cast<int>(requestTimeout().count()));
    // No cache is attached, so nothing is stored or served from one, and the
    // requests carry no cache headers of their own.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("X-Visitor-Token"), token.toUtf8());
    return request;
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        --inFlight;
        reply->disconnect();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Why the client itself ended a reply.
enum class Abort { None, Context, Deadline, TooLarge };

// Turns a finished reply into what the service said, or a transport error.
std::expected<Answer, Error> read(QNetworkReply& reply, Abort abort, QByteArray body) {
    switch (abort) {
    case Abort::Context:
        return std::unexpected(Error::transport(QNetworkReply::OperationCanceledError, reply.errorString()));
    case Abort::Deadline:
        return std::unexpected(timedOut());
    case Abort::TooLarge:
        return std::unexpected(
            Error::transport(QNetworkReply::UnknownContentError,
                             QCoreApplication::translate("ChatAPI", "The answer is larger than %1 MiB")
                                 .arg(maxAnswerBytes / (qint64{1024} * 1024))));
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
    const bool success = status >= 200 && status <= 299;
    const bool redirectRefused = reply.error() == QNetworkReply::InsecureRedirectError ||
                                 reply.error() == QNetworkReply::TooManyRedirectsError;
    if (reply.error() != QNetworkReply::NoError && (!statusAttribute.isValid() || success || redirectRefused))
        return std::unexpected(Error::transport(reply.error(), reply.errorString()));
    return Answer{status, std::move(body)};
}

QCoro::Task<std::expected<Answer, Error>> failed(Error error) {
    co_return std::unexpected(std::move(error));
}

JsonResult asObject(const QJsonObject& object) {
    return object;
}

} // namespace

namespace detail {

QNetworkAccessManager* makeManager(QObject* parent) {
    auto* made = new QNetworkAccessManager(parent);
    // Redirects are followed within the origin only, so the token header
    // never travels to another host; any other is refused.
    made->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    return made;
}

QCoro::Task<std::expected<Answer, Error>> exchange(QNetworkReply* rawReply, QPointer<QObject> context,
                                                   bool hasContext, std::chrono::milliseconds deadlineAfter) {
    ++inFlight;
    ReplyPtr reply(rawReply);
    QNetworkReply* raw = reply.get();
    auto abort = std::make_shared<Abort>(Abort::None);
    // Queued: the reply may be inside one of its own signals.
    const auto abortFor = [raw, abort](Abort why) {
        if (*abort != Abort::None)
            return;
        *abort = why;
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    if (hasContext) {
        if (!context) {
            *abort = Abort::Context;
            raw->abort();
        } else {
            QObject::connect(context, &QObject::destroyed, raw, [raw, abort] {
                *abort = Abort::Context;
                raw->abort();
            });
        }
    }

    // Qt's own text goes to the visitor; standard error says how to trust the authority.
    QObject::connect(raw, &QNetworkReply::sslErrors, raw, &explainUntrusted);

    auto* deadline = new QTimer(raw);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, raw, [abortFor] { abortFor(Abort::Deadline); });
    deadline->start(deadlineAfter);
    // Refused as soon as the size shows: first from the announced length, then
    // from what has arrived. An answer within the limit gets its room at once.
    auto body = std::make_shared<QByteArray>();
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, abortFor, body] {
        const qint64 announced = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > maxAnswerBytes)
            abortFor(Abort::TooLarge);
        else if (announced > body->capacity())
            body->reserve(static_cast<qsizetype>(announced));
    });
    // Drained as it comes through a bounded buffer, so the network thread hands
    // a large answer over in slices rather than in one long run of events.
    raw->setReadBufferSize(readBufferBytes);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, body, abortFor] {
        if (!raw->isOpen())
            return;
        body->append(raw->readAll());
        if (body->size() > maxAnswerBytes)
            abortFor(Abort::TooLarge);
    });

    co_await raw;
    if (raw->isOpen())
        body->append(raw->readAll());
    co_return read(*raw, *abort, std::move(*body));
}

} // namespace detail

QCoro::Task<std::expected<Answer, Error>> getAnswer(const QString& path, const QString& token,
                                                    QObject* context) {
    const auto request = prepare(path, token);
    if (!request)
        return failed(request.error());
    if (threadManager)
        return detail::exchange(threadManager->get(*request), context, context != nullptr, requestDeadline());
    // The GUI thread's reads wake it once, for their answer.
    return detail::readOnThread(*request, context, requestDeadline());
}

QCoro::Task<std::expected<Answer, Error>> postAnswer(const QString& path, const QJsonObject& body,
                                                     const QString& token, QObject* context) {
    auto request = prepare(path, token);
    if (!request)
        return failed(request.error());
    request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = writesNetwork().post(*request, data);
    // Only the GUI thread's sends are waited for when the application ends.
    return detail::exchange(threadManager ? reply : trackWrite(reply), context, context != nullptr,
                            requestDeadline());
}

void finishWrites(std::chrono::milliseconds limit, std::function<void()> done) {
    if (writesDeadline)
        return;
    writesDone = std::move(done);
    writesDeadline = new QTimer(QCoreApplication::instance());
    writesDeadline->setSingleShot(true);
    QObject::connect(writesDeadline, &QTimer::timeout, writesDeadline, &writesSettled);
    if (writesInFlight().isEmpty())
        writesSettled();
    else
        writesDeadline->start(limit);
}

void warmUp() {
    const std::expected<QString, QString> host = checkedServiceHost();
    if (!host)
        return;
    const QUrl url(QStringLiteral("https://") + *host);
    const auto port = static_cast<quint16>(url.port(443));
    writesNetwork().connectToHostEncrypted(url.host(), port);
    detail::warmUpReads(url.host(), port);
}

void releaseFreedMemory() {
    malloc_trim(0);
}

bool isLargeAnswer(qsizetype bytes) {
    return bytes >= offloadBytes;
}

bool isCompactedAnswer(qsizetype bytes) {
    return isLargeAnswer(bytes) && bytes <= compactBytes;
}

QCoro::Task<> offloadIfLarge(qsizetype bytes, std::function<void()> work) {
    if (!isLargeAnswer(bytes)) {
        work();
        co_return;
    }
    QFuture<void> done = QtConcurrent::run(std::move(work));
    co_await done;
}

QCoro::Task<JsonResult> getJSON(QString path, QString token, QObject* context) {
    auto answer = co_await getAnswer(path, token, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return co_await readAs<QJsonObject>(std::move(*answer), asObject);
}

QCoro::Task<JsonResult> postJSON(QString path, QJsonObject body, QString token, QObject* context) {
    auto answer = co_await postAnswer(path, body, token, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return co_await readAs<QJsonObject>(std::move(*answer), asObject);
}

int repliesInFlight() {
    return inFlight;
}

ThreadNetwork::ThreadNetwork()
    : m_manager(detail::makeManager(nullptr)) {
    (void)applyConfiguredCaFile();
    threadManager = m_manager.get();
}

ThreadNetwork::~ThreadNetwork() {
    threadManager = nullptr;
}

} // namespace ChatAPI
