// Any bytes as one request to the server's route layer (no sockets): a
// request line, header lines and a body, each line ending in "\n". "$S", "$T"
// and "$A" stand for a seeded session's id, its visitor token and the agent
// token. Every request is answered once, at once, with JSON that says what
// went wrong; nothing answers 2xx without the right token; a healthy store
// never answers 5xx.
#include "Check.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <server/Router.h>
#include <server/Store.h>

namespace {

// Takes its text by value because replace edits in place; the caller's bytes stay as they were.
QByteArray withStandIns(QByteArray text, const QByteArray& session, const QByteArray& token,
                        const QByteArray& agent) {
    return text.replace("$S", session).replace("$T", token).replace("$A", agent);
}

// Built afresh for each input, so nothing one request stores can change the answer to the next.
// Members are destroyed in reverse order: the router goes first, while the timers, faults,
// conversations, config and store it was built from still exist.
struct Fixture {
    seatserver::Config config;
    seatserver::Store store;
    std::unique_ptr<seatserver::Conversations> conversations;
    seatserver::FaultHooks faults;
    QObject timers;
    std::unique_ptr<seatserver::Router> router;
    QByteArray sessionId;
    QByteArray token;
    QByteArray agentToken = "fuzz-agent-token";

    Fixture() {
        FUZZ_CHECK(store.open(QStringLiteral(":memory:"), config.limits.storeBusyTimeout).has_value());
        FUZZ_CHECK(
            store.upsertSeat({QStringLiteral("k9"), QStringLiteral("客服小李"), false, {}}).has_value());
        FUZZ_CHECK(store.upsertSeat({QStringLiteral("off"), QStringLiteral("值班"), true, {}}).has_value());
        conversations = std::make_unique<seatserver::Conversations>(store, config.limits);
        router = std::make_unique<seatserver::Router>(*conversations, config, QString::fromLatin1(agentToken),
                                                      faults, &timers, [](const seatserver::HttpRequest&) {});
        // One session is started on seat k9, and its id and token become the values behind "$S"
        // and "$T". Without it random bytes could hardly ever name a session that exists.
        const auto started = conversations->start({QStringLiteral("k9"), QStringLiteral("FP1"),
                                                   QStringLiteral("App访客"), QStringLiteral("x"), false});
        FUZZ_CHECK(started.has_value());
        sessionId = started->session.id.toUtf8();
        token = started->visitorToken.toUtf8();
    }
};

// The request in `data`, or nothing when it has no request line.
std::optional<seatserver::HttpRequest> requestOf(const QByteArray& data, const Fixture& f) {
    // The first empty line ends the head. Without one, all the data is head and the body stays
    // empty.
    const qsizetype headEnd = data.indexOf("\n\n");
    const QByteArray head = headEnd < 0 ? data : data.left(headEnd);
    QList<QByteArray> lines = head.split('\n');
    // split returns at least one part even for empty data, so takeFirst has something to take.
    const QList<QByteArray> start = lines.takeFirst().split(' ');
    // Exactly one space is allowed: "GET /x" gives two parts, while "GET /x HTTP/1.1" gives three
    // and is dropped.
    if (start.size() != 2 || start[0].isEmpty())
        return std::nullopt;
    seatserver::HttpRequest request;
    request.method = start[0];
    request.setTarget(withStandIns(start[1], f.sessionId, f.token, f.agentToken));
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or an empty name. Only the first colon splits, so "a: b:c" has
        // the value "b:c".
        if (colon > 0)
            request.headers.append({line.left(colon), withStandIns(line.mid(colon + 1).trimmed(), f.sessionId,
                                                                   f.token, f.agentToken)});
    }
    if (headEnd >= 0)
        request.body = withStandIns(data.mid(headEnd + 2), f.sessionId, f.token, f.agentToken);
    request.peer = QHostAddress(QHostAddress::LocalHost);
    return request;
}

} // namespace

// Runs once, before the first input. The application object is left alive for the whole run, since
// every input opens a store of its own.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Qt finds its SQLite driver through the application.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture f;
    const auto request =
        requestOf(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), f);
    if (!request)
        return 0;
    const bool agentRoute = request->segments.size() >= 2 && request->segments[0] == QStringLiteral("v1") &&
                            request->segments[1] == QStringLiteral("agent");
    // Both rights are worked out here from the headers alone, so the router's verdict is compared
    // with one it had no part in.
    const bool agentAuthorised = request->header("authorization") == "Bearer " + f.agentToken;
    const bool visitorAuthorised = request->header("x-visitor-token") == f.token;
    const QStringList& s = request->segments;
    // The size is tested first, so the indexes that follow exist. Segment 3, the session id, is
    // left open here and compared after the answer.
    const bool listOrSend = s.size() == 5 && s[0] == QStringLiteral("v1") &&
                            s[1] == QStringLiteral("visitor") && s[2] == QStringLiteral("sessions") &&
                            s[4] == QStringLiteral("messages");

    int answers = 0;
    seatserver::HttpAnswer answer;
    // The callback writes to locals by reference, so it is only valid while this function runs.
    auto reply = std::make_shared<seatserver::HttpReply>(
        [&](seatserver::HttpAnswer given) {
            ++answers;
            answer = std::move(given);
        },
        nullptr);
    f.router->handle(*request, reply);

    // Checked right after handle returns: 0 means the reply was left for later, 2 that it was
    // given twice.
    FUZZ_CHECK(answers == 1);
    FUZZ_CHECK(!answer.cutShort);
    FUZZ_CHECK(answer.status >= 200 && answer.status < 500);
    // Only the value of the first header is read, not its name, so the content type has to stay
    // first in the list. A suffix such as a charset is allowed.
    FUZZ_CHECK(!answer.headers.isEmpty() && answer.headers.first().second.startsWith("application/json"));
    // Malformed JSON, a top-level array and "{}" all end up as an empty object, so the next check
    // catches all three.
    const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
    FUZZ_CHECK(!body.isEmpty());
    if (answer.status >= 400)
        FUZZ_CHECK(!body.value(QStringLiteral("detail")).toString().isEmpty());
    // The rule runs one way: success needs the token, but a request with the right token may still
    // be refused.
    if (answer.status < 300 && agentRoute)
        FUZZ_CHECK(agentAuthorised);
    if (answer.status < 300 && !agentRoute && listOrSend)
        FUZZ_CHECK(visitorAuthorised && request->segments[3] == QString::fromUtf8(f.sessionId));
    return 0;
}
