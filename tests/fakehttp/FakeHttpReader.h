#pragma once

// The one request reader of the fakes that misbehave on purpose
// (tests/common/ScriptedHttpsServer, bench/service/HostileService): they answer
// in ways no library would, so they read requests themselves, with this. It
// takes what a well-behaved client sends and nothing more.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <optional>

namespace fakehttp {

struct Request {
    QByteArray method;
    QByteArray target;                    // path and query, exactly as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;                      // as long as Content-Length says
};

// Takes one whole request (its head, and its body by Content-Length) off the
// front of `buffer`; nothing while it is not all there.
inline std::optional<Request> takeRequest(QByteArray& buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    Request request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    return request;
}

} // namespace fakehttp
