#include "Records.h"

namespace seatserver {
QString LocalClock::format(const QDateTime& moment) {
    constexpr qint64 quarterMs = qint64{15} * 60 * 1000;
    constexpr qint64 dayS = qint64{24} * 60 * 60;
    const qint64 ms = moment.toMSecsSinceEpoch();
    const qint64 quarter = ms >= 0 ? ms / quarterMs : (ms - quarterMs + 1) / quarterMs;
    if (!m_quarter || *m_quarter != quarter) {
        m_quarter = quarter;
        m_offsetS = moment.toLocalTime().offsetFromUtc();
    }
    const qint64 seconds = (ms >= 0 ? ms / 1000 : (ms - 999) / 1000) + m_offsetS;
    const qint64 minutes = (((seconds % dayS) + dayS) % dayS) / 60;
    return QStringLiteral("%1:%2")
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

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

QByteArray ObservedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

} // namespace seatserver
