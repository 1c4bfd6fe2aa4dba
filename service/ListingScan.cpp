#include "ListingScan.h"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <limits>
#include <optional>
#include <string>

namespace ChatAPI {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// The members of a message that are read; any other is skipped.
constexpr std::array<std::pair<std::string_view, QString MessageFields::*>, 7> fields{
    {{"id", &MessageFields::id},
     {"role", &MessageFields::role},
     {"text", &MessageFields::text},
     {"time", &MessageFields::time},
     {"agent", &MessageFields::agent},
     {"file_name", &MessageFields::fileName},
     {"file_url", &MessageFields::fileUrl}}};

// The place of a read member in `fields`, or none.
std::optional<std::size_t> fieldOf(std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (key == fields[i].first)
            return i;
    return std::nullopt;
}

// Receives the parser's events: document, "items" array, message objects.
// Anything outside the plain form ends the parse.
class Handler {
public:
    // The answer's size is bounded where it is received.
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    QList<Message> messages;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code& ec) const { return m_sawItems || refuse(ec); }

    // The document (depth 0 to 1) and the messages in "items" (2 to 3).
    bool on_object_begin(error_code& ec) {
        if (m_depth != 0 && m_depth != 2)
            return refuse(ec);
        ++m_depth;
        m_seen = {};
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        if (--m_depth == 2)
            if (std::optional<Message> message = messageOf(std::exchange(m_fields, {})))
                messages.append(std::move(*message));
        return true;
    }
    // The document's one member is "items", so an array in it is that one.
    bool on_array_begin(error_code& ec) {
        if (m_depth != 1)
            return refuse(ec);
        ++m_depth;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        --m_depth;
        return true;
    }

    bool on_key_part(string_view part, std::size_t, error_code&) {
        m_part.append(part.data(), part.size());
        return true;
    }
    bool on_key(string_view last, std::size_t, error_code& ec) {
        m_part.append(last.data(), last.size());
        const std::string key = std::exchange(m_part, {});
        if (m_depth == 1) {
            if (key != "items" || m_sawItems)
                return refuse(ec);
            m_sawItems = true;
            return true;
        }
        m_field = fieldOf(key);
        if (!m_field)
            return true;
        // A repeated member: which of its values counts is the general reader's to say.
        if (m_seen[*m_field])
            return refuse(ec);
        m_seen[*m_field] = true;
        return true;
    }

    bool on_string_part(string_view part, std::size_t, error_code& ec) {
        if (m_depth != 3)
            return refuse(ec);
        m_part.append(part.data(), part.size());
        return true;
    }
    bool on_string(string_view last, std::size_t, error_code& ec) {
        if (m_depth != 3)
            return refuse(ec);
        m_part.append(last.data(), last.size());
        if (m_field)
            m_fields.*fields[*m_field].second =
                QString::fromUtf8(m_part.data(), static_cast<qsizetype>(m_part.size()));
        m_part.clear();
        return true;
    }
    // null reads as an absent member; true and false as well, but only inside a message.
    bool on_null(error_code& ec) const { return m_depth == 3 || refuse(ec); }
    bool on_bool(bool, error_code& ec) const { return m_depth == 3 || refuse(ec); }
    // Numbers are left to the general reader, whose grammar for them may differ.
    bool on_number_part(string_view, error_code& ec) { return refuse(ec); }
    bool on_int64(std::int64_t, string_view, error_code& ec) { return refuse(ec); }
    bool on_uint64(std::uint64_t, string_view, error_code& ec) { return refuse(ec); }
    bool on_double(double, string_view, error_code& ec) { return refuse(ec); }
    bool on_comment_part(string_view, error_code& ec) { return refuse(ec); }
    bool on_comment(string_view, error_code& ec) { return refuse(ec); }

private:
    static bool refuse(error_code& ec) {
        ec = boost::json::make_error_code(boost::json::error::syntax);
        return false;
    }

    int m_depth = 0; // 1 in the document, 2 in "items", 3 in a message
    bool m_sawItems = false;
    std::optional<std::size_t> m_field; // of the member being read
    std::array<bool, fields.size()> m_seen{};
    MessageFields m_fields;
    std::string m_part;
};

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::optional<QList<Message>> scanListing(QByteArrayView body) {
    boost::json::basic_parser<Handler> parser{boost::json::parse_options{}};
    error_code ec;
    const std::size_t used = parser.write_some(false, body.data(), static_cast<std::size_t>(body.size()), ec);
    if (ec || !parser.done())
        return std::nullopt;
    for (qsizetype i = static_cast<qsizetype>(used); i < body.size(); ++i)
        if (!isJsonSpace(body[i]))
            return std::nullopt;
    return std::move(parser.handler().messages);
}

} // namespace ChatAPI
