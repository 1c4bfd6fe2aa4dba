#pragma once

#include "Error.h"

#include <QString>
#include <chrono>
#include <expected>

// Where the service lives and whom it trusts.
namespace ChatAPI {

// The service host, HOST or HOST:PORT. Taken from, first to last: the override
// (--service-host), SEAT8426_SERVICE_HOST, the settings key
// "seat8426.service_host", the build default.
QString serviceHost();
void setServiceHostOverride(const QString& host);

// HOST or HOST:PORT (an IPv6 address in brackets), nothing else.
bool isValidServiceHost(const QString& host);

// Adds the certificate authorities of a PEM file to those every TLS connection of
// the process trusts (REST and WebSocket alike). TLS stays fully verified.
// SEAT8426_CA_FILE is applied the first time a request is made.
std::expected<void, QString> trustCaFile(const QString& path);
void applyCaFileFromEnvironment();

// The idle time-out of every request: 60 s, shorter only in tests.
std::chrono::milliseconds requestTimeout();
void setRequestTimeout(std::chrono::milliseconds timeout);

} // namespace ChatAPI
