#pragma once

#include <QByteArray>
#include <QString>
#include <expected>

namespace seatserver {

// `bytes` random bytes from the system's secure source, base64url without padding.
QString randomToken(int bytes = 32);

// What the database keeps instead of a token.
QString tokenHash(const QString& token);

// Compares without an early exit, so timing tells nothing about the prefix.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// The agent API's bearer token: read from `path`, or made there (mode 0600) on first use.
std::expected<QString, QString> ensureAgentToken(const QString& path);

// Reads an existing agent token file.
std::expected<QString, QString> readAgentToken(const QString& path);

} // namespace seatserver
