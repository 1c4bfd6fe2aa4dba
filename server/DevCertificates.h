#pragma once

#include <QString>
#include <QStringList>
#include <expected>

namespace seatserver {

// A private certificate authority and a server certificate signed by it, for
// loopback use: the development server and the test suites.
struct DevCertificates {
    QString caCertPath;     // PEM; what clients pass as --ca-file
    QString serverCertPath; // PEM, signed by the CA, for 127.0.0.1, ::1 and localhost
    QString serverKeyPath;  // PEM, mode 0600
};

struct CertificateOptions {
    // Negative values make an already expired certificate (for tests).
    int validDays = 825;
    // Names the server certificate is valid for (DNS names or IP addresses).
    QStringList hosts = {QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("localhost")};
};

// Makes a new CA and server certificate in `directory`, replacing any there.
std::expected<DevCertificates, QString> makeDevCertificates(const QString& directory,
                                                            const CertificateOptions& options = {});

// Reuses the certificates in `directory` when all three files exist, else makes them.
std::expected<DevCertificates, QString> ensureDevCertificates(const QString& directory);

} // namespace seatserver
