#pragma once

#include <QCoreApplication>
#include <QNetworkReply>
#include <QString>

namespace ChatAPI {

// Whether an HTTP status says the service did what was asked (2xx); an
// answer with any other is an Error::service.
constexpr bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

// The one error value of the service client. A service error carries the
// HTTP status (or 1 for a refused session start) as its code and the
// service's own words ("detail") as its message, or no message when the
// service gave none: the screens then say what failed from the code. A
// transport error keeps the network layer's own code and description, so
// what the visitor reads is what Qt says.
struct Error {
    enum class Kind { Transport, Service };

    Kind kind = Kind::Transport;
    int code = 0;
    QString message;
    // False: no words came with the error (the service gave none, or the
    // client refused an answer larger than maxAnswerBytes itself).
    bool hasMessage = true;

    static Error service(int code, QString message) { return {Kind::Service, code, std::move(message)}; }
    static Error service(int code) { return {Kind::Service, code, {}, false}; }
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
    friend bool operator==(const Error&, const Error&) = default;
};

} // namespace ChatAPI
