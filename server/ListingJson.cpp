/*
 * Turns messages into JSON by two routes: records become a QJsonArray, while stored rows are
 * written straight into one byte buffer. On the second route append() runs once per row, in
 * listing order, and passes the row's wire members to member(), which escapes them at the buffer's
 * end. Two flags kept between calls decide where commas go. finish() closes the document and moves
 * the buffer out, so it comes last.
 */
#include "ListingJson.h"

#include <boost/json/string_view.hpp>

namespace seatserver {

namespace {

constexpr QByteArrayView opening = R"({"items":[)";

} // namespace

QJsonArray itemsOf(const QList<MessageRecord>& messages) {
    QJsonArray items;
    LocalClock clock;
    for (const MessageRecord& message : messages)
        items.append(message.toJson(clock));
    return items;
}

ListingWriter::ListingWriter(qsizetype reserve) {
    // An empty listing takes 12 bytes, the 10 of the opening and the 2 that finish() adds, so it
    // fits whatever `reserve` is.
    m_out.reserve(std::max(reserve, opening.size() + 2));
    m_out.append(opening);
}

void ListingWriter::append(const ListedRow& row) {
    if (!m_firstRow)
        m_out.append(',');
    m_firstRow = false;
    m_out.append('{');
    m_firstMember = true;
    const MessageId id = messageIdOf(row.sequence);
    const std::array<char, 5> time = m_clock.hoursMinutes(row.createdAtMs);
    forEachWireMember(WireTexts<QByteArrayView>{id.view(), row.role, row.text, row.agent, row.fileName,
                                                row.fileUrl,
                                                QByteArrayView(time.data(), qsizetype{time.size()})},
                      [this](const char* key, QByteArrayView value) { member(key, value); });
    m_out.append('}');
}

void ListingWriter::member(const char* key, QByteArrayView utf8) {
    m_out.append(m_firstMember ? "\"" : ",\"");
    m_firstMember = false;
    m_out.append(key);
    m_out.append("\":");
    // The store keeps what it was given as UTF-8; anything else it may hold
    // is written as a reader of UTF-8 would take it.
    QByteArray mended;
    if (!utf8.isValidUtf8()) {
        mended = QString::fromUtf8(utf8).toUtf8();
        utf8 = mended;
    }
    // The serializer keeps this view without copying the text, so `mended` has to live until the
    // loop ends.
    m_strings.reset(boost::json::string_view(utf8.data(), static_cast<std::size_t>(utf8.size())));
    // Room for the quotes and the longest escape of every byte: six bytes.
    while (!m_strings.done()) {
        const qsizetype at = m_out.size();
        const qsizetype room = 6 * utf8.size() + 2;
        m_out.resize(at + room);
        const auto piece = m_strings.read(m_out.data() + at, static_cast<std::size_t>(room));
        // For the text "hi" the room is 14 bytes and 4 of them stay, quotes included.
        m_out.truncate(at + static_cast<qsizetype>(piece.size()));
    }
}

QByteArray ListingWriter::finish() && {
    m_out.append("]}");
    return std::move(m_out);
}

} // namespace seatserver
