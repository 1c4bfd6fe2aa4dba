#include "ListingJson.h"

#include <QJsonDocument>
#include <boost/json/serializer.hpp>
#include <boost/json/string_view.hpp>

namespace seatserver {

namespace {

// Writes JSON objects of string members, the strings quoted and escaped by
// Boost.JSON.
class ObjectWriter {
public:
    explicit ObjectWriter(QByteArray& out)
        : m_out(out) {}

    void begin() {
        m_out.append('{');
        m_first = true;
    }
    void end() { m_out.append('}'); }

    void member(const char* key, const QString& value) {
        m_out.append(m_first ? "\"" : ",\"");
        m_first = false;
        m_out.append(key);
        m_out.append("\":");
        if (!QStringView(value).isValidUtf16()) {
            // UTF-8 has no form for a lone surrogate; Qt writes its code as
            // an escape. The store takes none, but a listing stays total.
            const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            m_out.append(QByteArrayView(array).sliced(1, array.size() - 2));
            return;
        }
        const QByteArray utf8 = value.toUtf8();
        m_writer.reset(boost::json::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        // Room for the quotes and the longest escape of every byte: six bytes.
        while (!m_writer.done()) {
            const qsizetype at = m_out.size();
            const qsizetype room = 6 * utf8.size() + 2;
            m_out.resize(at + room);
            const auto piece = m_writer.read(m_out.data() + at, static_cast<std::size_t>(room));
            m_out.truncate(at + static_cast<qsizetype>(piece.size()));
        }
    }

private:
    QByteArray& m_out;
    boost::json::serializer m_writer;
    bool m_first = true;
};

} // namespace

QJsonArray itemsOf(const QList<MessageRecord>& messages) {
    QJsonArray items;
    LocalClock clock;
    for (const MessageRecord& message : messages)
        items.append(message.toJson(clock));
    return items;
}

QByteArray listingBytes(const QList<MessageRecord>& messages) {
    QByteArray out;
    qsizetype estimate = 16;
    for (const MessageRecord& message : messages)
        estimate += 80 + 3 * (message.text.size() + message.agent.size() + message.fileName.size() +
                              message.fileUrl.size());
    out.reserve(estimate);
    out.append(R"({"items":[)");
    LocalClock clock;
    ObjectWriter writer(out);
    for (const MessageRecord& message : messages) {
        if (&message != &messages.front())
            out.append(',');
        writer.begin();
        message.forEachMember(
            clock, [&writer](const char* key, const QString& value) { writer.member(key, value); });
        writer.end();
    }
    out.append("]}");
    return out;
}

} // namespace seatserver
