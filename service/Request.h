#pragma once

#include "Answers.h"
#include "Client.h"
#include "Error.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <expected>
#include <functional>
#include <memory>

// REST requests to the service: JSON in, JSON out, errors as values.
namespace ChatAPI {

// `path` starts with "/" and is already percent-encoded. An empty `token` sends
// no "X-Visitor-Token". When `context` is destroyed the request is aborted and
// the caller resumes a turn of the event loop later with a cancelled error.
QCoro::Task<JsonResult> getJSON(Client& client, QString path, QString token = {}, QObject* context = nullptr);
QCoro::Task<JsonResult> postJSON(Client& client, QString path, QJsonObject body, QString token = {},
                                 QObject* context = nullptr);

// Whether an answer of `bytes` is also copied together on the client's
// thread once parsed on a worker: up to a few MiB (some 20,000 messages,
// about 10 ms); a bigger one stays as parsed, so that the copy never stalls
// the window.
bool isCompactedAnswer(qsizetype bytes);

// Copies a parsed value into fresh memory; a type whose values hold much
// memory of their own overloads it (found by argument-dependent lookup).
template <typename T>
void compactAfterParse(T&) {}

// Gives the heap's free memory back to the system.
void releaseFreedMemory();

// Turns an answer into a T with `read`, a pure function of the answer's
// status and body, away from the client's thread when the answer is large.
template <typename T, typename Read>
QCoro::Task<std::expected<T, Error>> readAnswerAs(Client& client, Answer answer, Read read) {
    auto result = std::make_shared<std::expected<T, Error>>(std::unexpected(Error{}));
    const qsizetype bytes = answer.body.size();
    std::function<void()> work = [result, answer = std::move(answer), read] {
        *result = read(answer.status, answer.body);
    };
    if (!co_await client.offloadIfLarge(bytes, std::move(work)))
        co_return std::unexpected(Error::cancelled());
    // A large answer's values were made on the worker in among its parse tree,
    // since freed. Copied here they lie together, and the worker's memory can
    // go back to the system instead of staying resident around them.
    if (isCompactedAnswer(bytes) && *result) {
        compactAfterParse(**result);
        releaseFreedMemory();
    }
    co_return std::move(*result);
}

// Parses an answer and turns its object into a T with `read`, a pure
// function, away from the client's thread when the answer is large.
template <typename T, typename Read>
QCoro::Task<std::expected<T, Error>> readAs(Client& client, Answer answer, Read read) {
    return readAnswerAs<T>(client, std::move(answer),
                           [read](int status, const QByteArray& body) -> std::expected<T, Error> {
                               const JsonResult object = readAnswer(status, body);
                               if (!object)
                                   return std::unexpected(object.error());
                               return read(*object);
                           });
}

} // namespace ChatAPI
