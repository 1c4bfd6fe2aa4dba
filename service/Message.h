#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace ChatAPI {

// One chat message. A field the service leaves out holds the empty text.
struct Message {
    QString id; // the merge key; never empty in a parsed message
    QString role;
    QString text;
    QString time; // as the service sends it, never reformatted
    QString agent;
    QString fileUrl = {}; // the attachment's link when it is https, else empty
    // An attachment came without text: the screens show a notice in its
    // place, naming fileName when there is one.
    bool attachmentNotice = false;
    QString fileName = {};

    friend bool operator==(const Message&, const Message&) = default;
};

inline size_t qHash(const Message& m, size_t seed = 0) noexcept {
    return qHashMulti(seed, m.id, m.role, m.text, m.time, m.agent, m.fileUrl, m.attachmentNotice, m.fileName);
}

// An attachment's "file_url" as kept: only an https link with a host, the
// one kind the client may open; anything else is dropped.
QString keptFileUrl(const QString& fileUrl);

// A message object's members as read, each empty when absent or not a string.
struct MessageFields {
    QString id, role, text, time, agent, fileName, fileUrl;
};

// A message from its members, or nothing when it has no usable id.
std::optional<Message> messageOf(MessageFields fields);

// A message object of a REST answer, or nothing when it has no usable id.
std::optional<Message> parseMessage(const QJsonObject& object);

} // namespace ChatAPI
