#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <array>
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
    // The same for milliseconds since the epoch, as its five characters.
    std::array<char, 5> hoursMinutes(qint64 msSinceEpoch);

private:
    std::optional<qint64> m_quarter;
    qint64 m_offsetS = 0;
};

// A message's wire texts, whatever holds them.
template <typename Text>
struct WireTexts {
    Text id, role, text, agent, fileName, fileUrl, time;
};

// The members of a message's wire form, each as `member(key, value)`, keys
// in the order a JSON document writes them; the file's pair only when set.
// The one list behind MessageRecord::toJson and a listing written from rows.
template <typename Text, typename Member>
void forEachWireMember(const WireTexts<Text>& m, Member&& member) {
    member("agent", m.agent);
    if (!m.fileName.isEmpty() || !m.fileUrl.isEmpty()) {
        member("file_name", m.fileName);
        member("file_url", m.fileUrl);
    }
    member("id", m.id);
    member("role", m.role);
    member("text", m.text);
    member("time", m.time);
}

// A message's id: "m" and its sequence in at least 12 digits, so that ids
// of the same length sort as the messages were stored.
struct MessageId {
    std::array<char, 24> bytes{};
    qsizetype size = 0;
    QByteArrayView view() const { return {bytes.data(), size}; }
};
MessageId messageIdOf(qint64 sequence);
QString messageIdFor(qint64 sequence);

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
        forEachWireMember(
            WireTexts<QString>{id, role, text, agent, fileName, fileUrl, clock.format(createdAt)}, member);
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
