#include "Message.h"

#include "JsonRead.h"

#include <QUrl>

namespace ChatAPI {

QString keptFileUrl(const QString& fileUrl) {
    const QUrl url(fileUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return {};
    return url.toString(QUrl::FullyEncoded);
}

std::optional<Message> parseMessage(const QJsonObject& object) {
    using namespace Qt::Literals::StringLiterals;
    const auto field = [&](QLatin1StringView key) { return json::text(object, key).value_or(QString()); };

    QString id = field("id"_L1);
    if (id.isEmpty())
        return std::nullopt;
    QString text = field("text"_L1);
    QString fileName = field("file_name"_L1);
    const QString fileUrl = field("file_url"_L1);
    // An attachment without text shows a notice instead of an empty bubble.
    const bool notice = text.isEmpty() && (!fileName.isEmpty() || !fileUrl.isEmpty());
    return Message{std::move(id),     field("role"_L1),     std::move(text), field("time"_L1),
                   field("agent"_L1), keptFileUrl(fileUrl), notice,          std::move(fileName)};
}

} // namespace ChatAPI
