/*
 * Sends a GET or POST through the client and gives the answer's JSON object, with errors as
 * values. Parsing goes through readAs, whose size check and memory release live here too.
 */
#include "Request.h"

#include <malloc.h>

namespace ChatAPI {
namespace {

constexpr qsizetype compactBytes = qsizetype{4} * 1024 * 1024;

// The reader handed to readAs when the caller wants the object itself, so it never fails.
JsonResult asObject(const QJsonObject& object) {
    return object;
}

} // namespace

bool isCompactedAnswer(qsizetype bytes) {
    return bytes >= Client::offloadBytes && bytes <= compactBytes;
}

void releaseFreedMemory() {
    malloc_trim(0);
}

QCoro::Task<JsonResult> getJSON(Client& client, QString path, QString token, QObject* context) {
    auto answer = co_await client.get(path, token, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return co_await readAs<QJsonObject>(client, std::move(*answer), asObject);
}

QCoro::Task<JsonResult> postJSON(Client& client, QString path, QJsonObject body, QString token,
                                 QObject* context) {
    auto answer = co_await client.post(path, body, token, context);
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return co_await readAs<QJsonObject>(client, std::move(*answer), asObject);
}

} // namespace ChatAPI
