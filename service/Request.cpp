#include "Request.h"

#include "Config.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

namespace ChatAPI {
namespace {

int inFlight = 0;

// The shared HTTP session: one manager on the GUI thread, owned by the application.
QNetworkAccessManager& network() {
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        applyCaFileFromEnvironment();
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Closed while the application still exists, so that its TLS
        // connections wind down before Qt's own teardown.
        qAddPostRoutine([] { delete manager.data(); });
    }
    return *manager;
}

QNetworkRequest prepare(const QString& path, const QString& token) {
    QNetworkRequest request(QUrl(QStringLiteral("https://") + serviceHost() + path, QUrl::StrictMode));
    request.setTransferTimeout(static_cast<int>(requestTimeout().count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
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

// Turns a finished reply into the answer object or an error.
JsonResult read(QNetworkReply& reply, bool abortedByContext) {
    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    // An HTTP status outside 2xx is the service speaking; anything else is transport.
    if (reply.error() != QNetworkReply::NoError &&
        (status == 0 || reply.error() < QNetworkReply::ContentAccessDenied)) {
        // The idle time-out aborts the reply too; say what happened, not "cancelled".
        if (reply.error() == QNetworkReply::OperationCanceledError && !abortedByContext)
            return std::unexpected(Error::transport(
                QNetworkReply::TimeoutError,
                QCoreApplication::translate("QNetworkReply", "Network operation timed out")));
        return std::unexpected(Error::transport(reply.error(), reply.errorString()));
    }

    return readAnswer(status, reply.readAll());
}

QCoro::Task<JsonResult> exec(QNetworkReply* rawReply, QPointer<QObject> context, bool hasContext) {
    ++inFlight;
    ReplyPtr reply(rawReply);
    auto abortedByContext = std::make_shared<bool>(false);
    if (hasContext) {
        QNetworkReply* raw = reply.get();
        const auto abort = [raw, abortedByContext] {
            *abortedByContext = true;
            raw->abort();
        };
        if (!context)
            abort();
        else
            QObject::connect(context, &QObject::destroyed, raw, abort);
    }
    co_await reply.get();
    co_return read(*reply, *abortedByContext);
}

} // namespace

QCoro::Task<JsonResult> getJSON(QString path, QString token, QObject* context) {
    const QNetworkRequest request = prepare(path, token);
    return exec(network().get(request), context, context != nullptr);
}

QCoro::Task<JsonResult> postJSON(QString path, QJsonObject body, QString token, QObject* context) {
    QNetworkRequest request = prepare(path, token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return exec(network().post(request, data), context, context != nullptr);
}

int repliesInFlight() {
    return inFlight;
}

} // namespace ChatAPI
