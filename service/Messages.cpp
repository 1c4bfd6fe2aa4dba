#include "Messages.h"

#include "Answers.h"
#include "Request.h"

#include <QUrl>

namespace ChatAPI {

using namespace Qt::Literals::StringLiterals;

QString encodeComponent(const QString& value) {
    // Unreserved characters and the sub-delimiters that cannot change the
    // request's shape stay as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("!$'()*,;:@")));
}

QString messagesPath(const QString& sessionId) {
    return u"/v1/visitor/sessions/"_s + encodeComponent(sessionId) + u"/messages"_s;
}

QCoro::Task<MessagesResult> listMessages(QString sessionId, QString token, QString after, QObject* context) {
    QString path = messagesPath(sessionId);
    if (!after.isEmpty())
        path += u"?after="_s + encodeComponent(after);
    auto answer = co_await getAnswer(path, token, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return co_await readAs<QList<Message>>(std::move(*answer), messagesFromListing);
}

QCoro::Task<MessagesResult> sendText(QString sessionId, QString token, QString text, QString clientMsgId,
                                     QObject* context) {
    const QJsonObject body{{u"text"_s, text}, {u"msg_type"_s, u"text"_s}, {u"client_msg_id"_s, clientMsgId}};
    auto answer = co_await postAnswer(messagesPath(sessionId), body, token, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return co_await readAs<QList<Message>>(std::move(*answer), messagesFromSend);
}

} // namespace ChatAPI
