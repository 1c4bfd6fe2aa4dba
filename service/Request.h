#pragma once

#include "Answers.h"
#include "Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>

class QNetworkAccessManager;

// REST requests to the service: JSON in, JSON out, errors as values.
namespace ChatAPI {

// `path` starts with "/" and is already percent-encoded. An empty `token` sends
// no "X-Visitor-Token". When `context` is destroyed the request is aborted, so no
// reply outlives the screen that asked for it; the caller then sees a transport
// error (cancelled) at once and must not touch the gone context. A read's reply
// is released on the read thread soon after.
QCoro::Task<JsonResult> getJSON(QString path, QString token = {}, QObject* context = nullptr);
QCoro::Task<JsonResult> postJSON(QString path, QJsonObject body, QString token = {},
                                 QObject* context = nullptr);

// Replies in flight (tests and benchmarks check that none leak).
int repliesInFlight();

// While one lives on a worker thread, the requests made there go through a
// manager of that thread's own, with the same rules as the GUI thread's. Its
// sends are not among those finishWrites() waits for.
class ThreadNetwork {
public:
    ThreadNetwork();
    ~ThreadNetwork();
    ThreadNetwork(const ThreadNetwork&) = delete;
    ThreadNetwork& operator=(const ThreadNetwork&) = delete;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

// What the service said: an HTTP status and the body, read but not yet parsed.
struct Answer {
    int status = 0;
    QByteArray body;
};

// Opens the GUI thread's TLS connections to the service, for its writes and
// on the read thread, ahead of the first requests, while the caller goes on.
void warmUp();

// How long a closing application waits for the visitor's sends under way.
constexpr std::chrono::milliseconds finishWritesLimit{5000};
// For the end of the application: calls `done` from the event loop once the
// sends under way are answered, or after `limit`, ending those still under
// way then so that their senders see them fail and keep their text. A call
// while one waits changes nothing.
void finishWrites(std::chrono::milliseconds limit, std::function<void()> done);

// The same requests, stopping at the answer; see readAs() for the rest.
// Not coroutines: the request is made before they return, so they may take references.
QCoro::Task<std::expected<Answer, Error>> getAnswer(const QString& path, const QString& token,
                                                    QObject* context);
QCoro::Task<std::expected<Answer, Error>> postAnswer(const QString& path, const QJsonObject& body,
                                                     const QString& token, QObject* context);

// Runs `work` on a worker thread when `bytes` is large enough to stall the GUI
// thread, else at once; either way it resumes on the GUI thread. `work` must
// touch nothing but what it owns.
QCoro::Task<> offloadIfLarge(qsizetype bytes, std::function<void()> work);

// Whether an answer of `bytes` is parsed on a worker thread.
bool isLargeAnswer(qsizetype bytes);
// Whether a large answer is also copied together on the GUI thread once
// parsed: up to a few MiB (some 20,000 messages, about 10 ms); a bigger one
// stays as parsed, so that the copy never stalls the window.
bool isCompactedAnswer(qsizetype bytes);

// Copies a parsed value into fresh memory; a type whose values hold much
// memory of their own overloads it (found by argument-dependent lookup).
template <typename T>
void compactAfterParse(T&) {}

// Gives the heap's free memory back to the system.
void releaseFreedMemory();

// Parses an answer and turns its object into a T with `read`, a pure function,
// away from the GUI thread when the answer is large.
template <typename T, typename Read>
QCoro::Task<std::expected<T, Error>> readAs(Answer answer, Read read) {
    auto result = std::make_shared<std::expected<T, Error>>(std::unexpected(Error{}));
    const qsizetype bytes = answer.body.size();
    std::function<void()> work = [result, answer = std::move(answer), read] {
        const JsonResult object = readAnswer(answer.status, answer.body);
        if (object)
            *result = read(*object);
        else
            *result = std::unexpected(object.error());
    };
    co_await offloadIfLarge(bytes, std::move(work));
    // A large answer's values were made on the worker in among its parse tree,
    // since freed. Copied here they lie together, and the worker's memory can
    // go back to the system instead of staying resident around them.
    if (isCompactedAnswer(bytes) && *result) {
        compactAfterParse(**result);
        releaseFreedMemory();
    }
    co_return std::move(*result);
}

} // namespace ChatAPI
