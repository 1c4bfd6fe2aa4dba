/*
 * Builds the wire forms of sessions and messages: ids from sequence numbers, local times and JSON
 * objects. A message's toJson() takes its members from forEachMember(), which formats the time
 * through the clock it is given. That clock remembers the last zone offset between calls, so
 * passing one clock along a list saves lookups.
 */
#include "Records.h"

#include <algorithm>
#include <charconv>

namespace seatserver {
QString LocalClock::format(const QDateTime& moment) {
    const std::array<char, 5> text = hoursMinutes(moment.toMSecsSinceEpoch());
    return QString::fromLatin1(text.data(), qsizetype{text.size()});
}

std::array<char, 5> LocalClock::hoursMinutes(qint64 ms) {
    constexpr qint64 quarterMs = qint64{15} * 60 * 1000;
    constexpr qint64 dayS = qint64{24} * 60 * 60;
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
    // belongs to quarter -1, not to quarter 0.
    const qint64 quarter = ms >= 0 ? ms / quarterMs : (ms - quarterMs + 1) / quarterMs;
    if (!m_quarter || *m_quarter != quarter) {
        m_quarter = quarter;
        m_offsetS = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().offsetFromUtc();
    }
    const qint64 seconds = (ms >= 0 ? ms / 1000 : (ms - 999) / 1000) + m_offsetS;
    // The second modulo brings a negative remainder into the day: -1 s becomes 86399 s, minute
    // 1439, which is written as 23:59.
    const auto minutes = static_cast<int>((((seconds % dayS) + dayS) % dayS) / 60);
    const auto digit = [](int value) { return static_cast<char>('0' + value); };
    return {digit(minutes / 600), digit(minutes / 60 % 10), ':', digit(minutes % 60 / 10),
            digit(minutes % 10)};
}

// Sequence 42 has 2 digits and gets 10 zeros, giving m000000000042 with size 13. Past 12 digits
// the padding is 0 and the id grows longer.
MessageId messageIdOf(qint64 sequence) {
    MessageId id;
    id.bytes[0] = 'm';
    // Fits every qint64: at most 19 digits and a sign.
    char digits[20];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), sequence);
    const auto count = static_cast<qsizetype>(end - digits);
    const qsizetype padding = std::max<qsizetype>(0, 12 - count);
    std::fill_n(id.bytes.begin() + 1, padding, '0');
    std::copy(digits, end, id.bytes.begin() + 1 + padding);
    id.size = 1 + padding + count;
    return id;
}

QString messageIdFor(qint64 sequence) {
    return QString::fromLatin1(messageIdOf(sequence).view());
}

// Unlike a message's time, created_at is a full date and time in UTC, independent of the server's
// zone.
QJsonObject SessionInfo::toJson() const {
    return {{QStringLiteral("session_id"), id},
            {QStringLiteral("agent_code"), seatCode},
            {QStringLiteral("device_fp"), deviceFp},
            {QStringLiteral("name"), visitorName},
            {QStringLiteral("from_host"), fromHost},
            {QStringLiteral("created_at"), createdAt.toUTC().toString(Qt::ISODate)},
            {QStringLiteral("closed"), closed}};
}

QJsonObject MessageRecord::toJson() const {
    LocalClock clock;
    return toJson(clock);
}

QJsonObject MessageRecord::toJson(LocalClock& clock) const {
    QJsonObject object;
    forEachMember(clock, [&object](const char* key, const QString& value) {
        object.insert(QLatin1StringView(key), value);
    });
    return object;
}

// When a header is repeated the first one wins; an absent one gives an empty array.
QByteArray ObservedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

} // namespace seatserver
