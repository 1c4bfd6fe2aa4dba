#pragma once

#include "HttpMessage.h"

#include <atomic>
#include <functional>
#include <memory>

namespace seatserver {

// The answer channel of one request, on the thread that owns the routes. It
// may be used later (delayed answers); it answers at most once, and once the
// client has gone it does nothing. It knows no socket: the answer goes out
// as a value through `sink`.
class HttpReply {
public:
    using Sink = std::function<void(HttpAnswer)>;
    // `open` reads false once the connection has ended.
    HttpReply(Sink sink, std::shared_ptr<const std::atomic<bool>> open);

    bool connected() const;
    bool answered() const { return m_sent; }
    // Adds Content-Type application/json unless `headers` names one; the
    // wire sets Content-Length.
    void send(int status, const QByteArray& body, const HeaderPairs& headers = {});
    void sendJson(int status, const QJsonObject& body);
    void drop(); // a truncated answer, then the connection closes
    // The store stayed locked: the request is tried again when the owner set
    // a retry that still has attempts left, else answered 503 with Retry-After.
    void busy(int retryAfterSeconds);
    void setRetry(std::function<bool()> retry) { m_retry = std::move(retry); }

private:
    Sink m_sink;
    std::shared_ptr<const std::atomic<bool>> m_open;
    std::function<bool()> m_retry;
    bool m_sent = false;
};
using ReplyPtr = std::shared_ptr<HttpReply>;

} // namespace seatserver
