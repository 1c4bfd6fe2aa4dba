#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace seatserver {

struct SessionInfo {
    QString id;
    QString seatCode; // normalised
    QString deviceFp;
    QString visitorName;
    QString fromHost;
    QDateTime createdAt;
    bool closed = false;

    QJsonObject toJson() const;
    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

struct MessageRecord {
    QString id; // sorts in creation order
    QString sessionId;
    QString role; // "visitor", "agent" or "system"
    QString text;
    QString agent; // the agent's display name, for agent messages
    QString fileName;
    QString fileUrl;
    QString clientMsgId;
    QDateTime createdAt;

    // The wire form: id, role, text, time ("HH:mm" local), agent, and file_name/file_url when set.
    QJsonObject toJson() const;
    friend bool operator==(const MessageRecord&, const MessageRecord&) = default;
};

// A request as the server received it, for tests that watch the traffic.
struct ObservedRequest {
    QByteArray method;
    QString target; // path and query, as sent (percent-encoded)
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
};

} // namespace seatserver

Q_DECLARE_METATYPE(seatserver::SessionInfo)
Q_DECLARE_METATYPE(seatserver::MessageRecord)
Q_DECLARE_METATYPE(seatserver::ObservedRequest)
