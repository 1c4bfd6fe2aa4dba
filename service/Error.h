#pragma once

#include <QCoreApplication>
#include <QNetworkReply>
#include <QString>

namespace ChatAPI {

// The one error value of the service client. A service error carries the
// HTTP status (or 1 for a refused session start) as its code and a
// user-readable message; a transport error keeps the network layer's own
// code and description, so what the visitor reads is what Qt says.
struct Error {
    enum class Kind { Transport, Service };

    Kind kind = Kind::Transport;
    int code = 0;
    QString message;

    static Error service(int code, QString message) { return {Kind::Service, code, std::move(message)}; }
    static Error transport(QNetworkReply::NetworkError code, QString description) {
        return {Kind::Transport, static_cast<int>(code), std::move(description)};
    }
    // The request was ended on our side: its context or its client went away.
    static Error cancelled() {
        return transport(QNetworkReply::OperationCanceledError,
                         QCoreApplication::translate("QNetworkReply", "Operation canceled"));
    }

    bool isService() const { return kind == Kind::Service; }
    // "ChatAPI" for a service error, "QNetworkReply" for a transport one: the
    // domain that logs and support name.
    QString domain() const {
        return isService() ? QStringLiteral("ChatAPI") : QStringLiteral("QNetworkReply");
    }
    // The text shown to the visitor.
    const QString& localizedDescription() const { return message; }

    friend bool operator==(const Error&, const Error&) = default;
};

} // namespace ChatAPI
