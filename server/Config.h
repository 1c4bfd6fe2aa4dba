#pragma once

#include "Limits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>

namespace seatserver {

// One seat as configured: `code` is matched in its normalised form.
struct SeatConfig {
    QString code;
    QString name;
    bool offDuty = false;
    // Shown as a system message when a session opens while the seat is off duty;
    // empty selects the default text.
    QString offDutyMessage;

    friend bool operator==(const SeatConfig&, const SeatConfig&) = default;
};

struct Config {
    // Holds the database, the agent token, the endpoint file and (when no
    // certificate is given) the development certificates under certs/.
    QString dataDir;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0; // 0: any free port
    QString certPath; // PEM; with keyPath, replaces the development certificates
    QString keyPath;
    bool demo = false;       // adds the seats "demo" and "night" and the demo agent
    QList<SeatConfig> seats; // added (replacing same codes) after the seats file
    QString seatsFile;       // JSON: [{"code","name","off_duty","off_duty_message"}] or {"seats":[…]}
    std::chrono::milliseconds pingInterval{25000};
    std::chrono::milliseconds demoReplyDelay{1000};
    Limits limits;
    QString siteSlug = QStringLiteral("8426lun");
};

// Routes that fault hooks can script.
enum class Route {
    StartSession, // POST /v1/visitor/sessions
    ListMessages, // GET  /v1/visitor/sessions/{id}/messages
    SendMessage,  // POST /v1/visitor/sessions/{id}/messages
    Agent,        // every request under /v1/agent/
};

using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

// A scripted answer for the next request(s) of a route.
struct FaultAnswer {
    // 0: after `delay`, handle the request normally.
    // Otherwise answer with this status, `headers` and `body` instead of handling it.
    int status = 0;
    HeaderPairs headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    // Cuts the answer short and closes the connection (after `delay`): a
    // transport error for the client, which it does not resend.
    bool dropConnection = false;
};

} // namespace seatserver
