#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <optional>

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

// Formats message times as the local "HH:mm". Asking the system for the
// zone's offset reads its zone file each time, so a clock asks once per
// quarter hour of the times it is given (every zone changes its offset on a
// quarter hour); one clock serves one listing.
class LocalClock {
public:
    QString format(const QDateTime& moment);

private:
    std::optional<qint64> m_quarter;
    qint64 m_offsetS = 0;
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
    QJsonObject toJson(LocalClock& clock) const;
    // The wire form's members, each as `member(key, value)`, keys in the
    // order a JSON document writes them: the one list that toJson and a
    // listing written straight from its records share.
    template <typename Member>
    void forEachMember(LocalClock& clock, Member&& member) const {
        member("agent", agent);
        if (!fileName.isEmpty() || !fileUrl.isEmpty()) {
            member("file_name", fileName);
            member("file_url", fileUrl);
        }
        member("id", id);
        member("role", role);
        member("text", text);
        member("time", clock.format(createdAt));
    }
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
