#include "Records.h"

namespace seatserver {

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
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("time"), createdAt.toLocalTime().toString(QStringLiteral("HH:mm"))},
                       {QStringLiteral("agent"), agent}};
    if (!fileName.isEmpty() || !fileUrl.isEmpty()) {
        object.insert(QStringLiteral("file_name"), fileName);
        object.insert(QStringLiteral("file_url"), fileUrl);
    }
    return object;
}

QByteArray ObservedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

} // namespace seatserver
