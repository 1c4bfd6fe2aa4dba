#pragma once

#include <QNetworkReply>
#include <QString>

namespace ChatAPI {

// The one error value of the service client. A service error has the domain
// "ChatAPI", the HTTP status (or 1 for a refused session start) as its code and
// a user-readable message; a transport error keeps the network layer's own code
// and description, so what the visitor reads is what Qt says.
struct Error {
    static inline const QString serviceDomain = QStringLiteral("ChatAPI");
    static inline const QString transportDomain = QStringLiteral("QNetworkReply");

    QString domain;
    int code = 0;
    QString message;

    static Error service(int code, QString message) { return {serviceDomain, code, std::move(message)}; }
    static Error transport(QNetworkReply::NetworkError code, QString description) {
        return {transportDomain, static_cast<int>(code), std::move(description)};
    }

    bool isService() const { return domain == serviceDomain; }
    // The text shown to the visitor.
    const QString& localizedDescription() const { return message; }

    friend bool operator==(const Error&, const Error&) = default;
};

} // namespace ChatAPI
