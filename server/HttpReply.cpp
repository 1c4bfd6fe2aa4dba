/*
 * Passes at most one answer to the sink: `m_sent` is set before the sink is called, so a later
 * send or drop returns without effect, as both do once `m_open` reads false.
 */
#include "HttpReply.h"

namespace seatserver {

HttpReply::HttpReply(Sink sink, std::shared_ptr<const std::atomic<bool>> open)
    : m_sink(std::move(sink))
    , m_open(std::move(open)) {}

bool HttpReply::connected() const {
    // Without a flag the reply counts as connected.
    return !m_open || m_open->load();
}

void HttpReply::send(int status, const QByteArray& body, const HeaderPairs& headers) {
    if (m_sent || !connected())
        return;
    m_sent = true;
    HttpAnswer answer{status, {}, body, false};
    bool typed = false;
    for (const auto& [key, value] : headers) {
        if (key.compare("content-length", Qt::CaseInsensitive) == 0)
            continue;
        typed = typed || key.compare("content-type", Qt::CaseInsensitive) == 0;
        answer.headers.append(qMakePair(key, value));
    }
    if (!typed)
        answer.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    m_sink(std::move(answer));
}

void HttpReply::sendJson(int status, const QJsonObject& body) {
    send(status, jsonBytes(body));
}

void HttpReply::drop() {
    if (m_sent || !connected())
        return;
    m_sent = true;
    // The body is one byte, for which makeResponse announces 1 + 999 = 1000.
    m_sink(HttpAnswer{200, {{"Content-Type", "application/json"}}, "{", true});
}

void HttpReply::busy(int retryAfterSeconds) {
    // The retry is taken out before it is called, so it runs once unless set again; when it
    // returns false, the 503 follows.
    if (m_retry && std::exchange(m_retry, nullptr)())
        return;
    send(503, jsonBytes({{QStringLiteral("detail"), QStringLiteral("服务器繁忙，请稍后再试")}}),
         {{"Retry-After", QByteArray::number(retryAfterSeconds)}});
}

} // namespace seatserver
