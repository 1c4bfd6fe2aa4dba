/*
 * Makes the REST calls for a session's messages: a GET that lists them and a POST that sends a
 * text, both on messagesPath(). Each awaits the client, returns its error unchanged, and otherwise
 * gives the answer to a reader together with the parser for that call.
 */
#include "Messages.h"

#include "Answers.h"
#include "Request.h"

#include <QUrl>

namespace ChatAPI {

using namespace Qt::Literals::StringLiterals;

// "/", "?", "#", "&", "=" and "+" are encoded, so a value stays one path segment or one query
// value: "a/b&c" gives "a%2Fb%26c".
QString encodeComponent(const QString& value) {
    // Unreserved characters and the sub-delimiters that cannot change the
    // request's shape stay as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("!$'()*,;:@")));
}

void compactAfterParse(QList<Message>& messages) {
    // Copies the characters: a plain QString copy would share the old buffer and keep it alive.
    const auto fresh = [](const QString& text) {
        return text.isEmpty() ? QString() : QString(text.constData(), text.size());
    };
    // Roles and agent names repeat from message to message: one copy serves a run.
    QString role;
    QString agent;
    // Compares with the previous value only: roles a, a, b, a make three copies.
    const auto shared = [&fresh](QString& last, const QString& text) {
        if (text != last)
            last = fresh(text);
        return last;
    };
    QList<Message> compact;
    compact.reserve(messages.size());
    for (const Message& message : std::as_const(messages))
        compact.append({fresh(message.id), shared(role, message.role), fresh(message.text),
                        fresh(message.time), shared(agent, message.agent), fresh(message.fileUrl)});
    messages = std::move(compact);
}

QString messagesPath(const QString& sessionId) {
    return u"/v1/visitor/sessions/"_s + encodeComponent(sessionId) + u"/messages"_s;
}

// The strings are taken by value because the coroutine outlives the call expression, and
// references to temporaries would dangle once it suspends.
QCoro::Task<MessagesResult> listMessages(Client& client, QString sessionId, QString token, QString after,
                                         QObject* context) {
    QString path = messagesPath(sessionId);
    if (!after.isEmpty())
        path += u"?after="_s + encodeComponent(after);
    auto answer = co_await client.get(path, token, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return co_await readAnswerAs<QList<Message>>(client, std::move(*answer), listingFromAnswer);
}

QCoro::Task<MessagesResult> sendText(Client& client, QString sessionId, QString token, QString text,
                                     QString clientMsgId, QObject* context) {
    const QJsonObject body{{u"text"_s, text}, {u"msg_type"_s, u"text"_s}, {u"client_msg_id"_s, clientMsgId}};
    auto answer = co_await client.post(messagesPath(sessionId), body, token, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return co_await readAs<QList<Message>>(client, std::move(*answer), messagesFromSend);
}

} // namespace ChatAPI
