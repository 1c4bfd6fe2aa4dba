// Requests to the service: the answer table, header rules, time-outs and reply lifetimes.
#include "ServiceFixture.h"

#include <CoreTestMain.h>

using namespace ChatAPI;
using namespace std::chrono_literals;
using testing::ScriptedAnswer;

// Runs the client's getJSON and postJSON calls against a scripted local HTTPS server and checks
// the JsonResult that comes back. A test scripts answers on the server, adjusts the configuration
// where needed, awaits the call through the fixture, then inspects the result and in places the
// requests the server recorded. Answers have to be scripted before the request that consumes them.
// Failures come in two kinds: domain "ChatAPI" with the HTTP status as code, and domain
// "QNetworkReply" with a network error code. The fixture in f is the only state the tests share,
// and it is rebuilt for each test function and data row.
class TestRequests : public QObject {
    Q_OBJECT
    std::unique_ptr<ServiceFixture> f;

private Q_SLOTS:
    // Qt Test calls this before each data row too, so checks such as requests().size() being 1
    // count from zero.
    void init() { f = std::make_unique<ServiceFixture>(); }
    void cleanup() {
        // Runs the event loop until no request is in flight, so a test that leaves a reply behind
        // fails here. It has to come before the reset, because the client is reached through f. On
        // failure the macro returns early and the next init() replaces the fixture.
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    // One row per kind of answer. For rows with ok true, the code, message and worded columns are
    // fillers that answers() doesn't compare; for failing rows the same holds for object.
    void answers_data() {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("object");
        // Whether the error carries the service's words; the screens word the others.
        QTest::addColumn<bool>("worded");

        const QJsonObject a{{QStringLiteral("a"), 1}};
        QTest::newRow("200 object") << QByteArray("HTTP/1.1 200 OK") << testing::json("{'a':1}") << true << 0
                                    << QString() << a << true;
        // A 2xx answer that yields no JSON object is still a success, with an empty object as its
        // value. The rows down to the truncated JSON hold that rule for an empty body, an array,
        // plain text and a broken document.
        QTest::newRow("204 empty body") << QByteArray("HTTP/1.1 204 No Content") << QByteArray() << true << 0
                                        << QString() << QJsonObject() << true;
        QTest::newRow("200 array") << QByteArray("HTTP/1.1 200 OK") << QByteArray("[1,2]") << true << 0
                                   << QString() << QJsonObject() << true;
        QTest::newRow("200 not json") << QByteArray("HTTP/1.1 200 OK") << QByteArray("hello") << true << 0
                                      << QString() << QJsonObject() << true;
        // The HTTP body arrives whole here and only its JSON is incomplete, so it counts as a
        // success. A body shorter than its announced length is a transport error instead; see
        // unreadableSuccessIsTransportError.
        QTest::newRow("200 truncated json") << QByteArray("HTTP/1.1 200 OK") << testing::json("{'a':") << true
                                            << 0 << QString() << QJsonObject() << true;
        // This row and the next mark the upper edge of success: 299 still delivers its object,
        // while 300 fails with code 300.
        QTest::newRow("299") << QByteArray("HTTP/1.1 299 Whatever") << testing::json("{'a':1}") << true << 0
                             << QString() << a << true;
        QTest::newRow("300") << QByteArray("HTTP/1.1 300 Multiple Choices") << QByteArray("{}") << false
                             << 300 << QString() << QJsonObject() << false;
        QTest::newRow("500 html") << QByteArray("HTTP/1.1 500 Internal Server Error")
                                  << QByteArray("<html><body>oops</body></html>") << false << 500 << QString()
                                  << QJsonObject() << false;
        QTest::newRow("502 no body") << QByteArray("HTTP/1.1 502 Bad Gateway") << QByteArray() << false << 502
                                     << QString() << QJsonObject() << false;
        // A string under "detail" becomes the error message unchanged, non-ASCII text included,
        // and sets hasMessage.
        QTest::newRow("404 detail") << QByteArray("HTTP/1.1 404 Not Found")
                                    << testing::json("{'detail':'座席不存在'}") << false << 404
                                    << QStringLiteral("座席不存在") << QJsonObject() << true;
        // A detail that is not a string gives no message: the list here and the object in the next
        // row both leave the text empty and hasMessage false.
        QTest::newRow("422 detail list") << QByteArray("HTTP/1.1 422 Unprocessable Entity")
                                         << testing::json("{'detail':[{'loc':['body','text'],'msg':'x'}]}")
                                         << false << 422 << QString() << QJsonObject() << false;
        QTest::newRow("400 detail object")
            << QByteArray("HTTP/1.1 400 Bad Request") << testing::json("{'detail':{'x':1}}") << false << 400
            << QString() << QJsonObject() << false;
        // An empty string is still the service's own wording, so hasMessage is true although
        // message is empty. Callers therefore can't work out hasMessage from message.isEmpty().
        QTest::newRow("403 empty detail")
            << QByteArray("HTTP/1.1 403 Forbidden") << testing::json("{'detail':''}") << false << 403
            << QString() << QJsonObject() << true;
        QTest::newRow("407 detail") << QByteArray("HTTP/1.1 407 Proxy Authentication Required")
                                    << testing::json("{'detail':'需要验证'}") << false << 407
                                    << QStringLiteral("需要验证") << QJsonObject() << true;
        // A null detail counts as no wording, unlike the empty string above: both messages are
        // empty, but hasMessage is false here.
        QTest::newRow("409 detail with json null")
            << QByteArray("HTTP/1.1 409 Conflict") << testing::json("{'detail':null}") << false << 409
            << QString() << QJsonObject() << false;
    }

    void answers() {
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QJsonObject, object);
        QFETCH(bool, worded);

        ScriptedAnswer answer;
        answer.statusLine = statusLine;
        answer.body = body;
        // GET and POST must treat an answer alike, so each row runs twice. The answer is queued
        // inside the loop because each request uses up one.
        for (const bool post : {false, true}) {
            f->server.enqueue(answer);
            const JsonResult result = f->await(post ? postJSON(*f->client, QStringLiteral("/p"), {}, {})
                                                    : getJSON(*f->client, QStringLiteral("/p")));
            // On a mismatch QCOMPARE returns from the test, so the lines below read the value or
            // the error only when the result really holds it.
            QCOMPARE(result.has_value(), ok);
            if (ok) {
                QCOMPARE(*result, object);
            } else {
                QCOMPARE(result.error().domain(), QStringLiteral("ChatAPI"));
                QCOMPARE(result.error().code, code);
                QCOMPARE(result.error().message, message);
                QCOMPARE(result.error().hasMessage, worded);
            }
        }
    }

    // A 1xx answer is not a success either, whatever the network layer makes of it.
    void informationalStatusFails() {
        // Only the failure itself is checked. Domain and code are left open, since they depend on
        // how the network layer treats a 1xx status.
        f->server.enqueue(ScriptedAnswer::json(199, "{}"));
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/p")));
        QVERIFY(!result);
    }

    void headers_data() {
        QTest::addColumn<bool>("post");
        QTest::addColumn<QString>("token");
        QTest::newRow("get without token") << false << QString();
        QTest::newRow("get with token") << false << QStringLiteral("tok-1");
        QTest::newRow("post without token") << true << QString();
        QTest::newRow("post with token") << true << QStringLiteral("tok-2");
    }

    void headers() {
        QFETCH(bool, post);
        QFETCH(QString, token);
        // The only space in the compact form, {"k":"客 v","n":1}, lies inside a value, and the same
        // value has a character that takes several bytes in UTF-8. Both matter to the body checks
        // below.
        const QJsonObject body{{QStringLiteral("k"), QStringLiteral("客 v")}, {QStringLiteral("n"), 1}};
        // The path carries a query, and the target check below expects it to arrive as written,
        // with the question mark and equals sign not escaped.
        const JsonResult result =
            f->await(post ? postJSON(*f->client, QStringLiteral("/v1/x?y=1"), body, token)
                          : getJSON(*f->client, QStringLiteral("/v1/x?y=1"), token));
        QVERIFY(result);
        QCOMPARE(f->server.requests().size(), 1);
        const testing::RecordedRequest& request = f->server.requests().first();
        QCOMPARE(request.method, post ? QByteArray("POST") : QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/v1/x?y=1"));
        // An empty token must leave the header out altogether, not send it with an empty value.
        QCOMPARE(request.hasHeader("x-visitor-token"), !token.isEmpty());
        if (!token.isEmpty())
            QCOMPARE(request.headers.value("x-visitor-token"), token.toUtf8());
        QCOMPARE(request.hasHeader("content-type"), post);
        // Qt adds both of these headers itself when a request's cache load control is
        // AlwaysNetwork, so that setting would show up here.
        QVERIFY(!request.hasHeader("cache-control"));
        QVERIFY(!request.hasHeader("pragma"));
        if (post) {
            QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
            // Compact JSON in UTF-8.
            QVERIFY(!request.body.contains(' ') || request.body.contains("客 v"));
            // Qt's indented JSON format puts line breaks between members, so this tells it from
            // the compact one.
            QVERIFY(!request.body.contains('\n'));
            // Compares parsed objects, so the order of the keys in the sent text doesn't matter.
            QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
        } else {
            QVERIFY(request.body.isEmpty());
        }
    }

    // The service answered only when there is an HTTP status; a 2xx that cannot be read is transport.
    void unreadableSuccessIsTransportError_data() {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentLength"); // empty: the body's own
        // The status is 200, but the body can't be unpacked as the encoding header claims, so the
        // failure only appears while the body is read.
        QTest::newRow("corrupt gzip") << QByteArray("gzip") << QByteArray("not gzip at all") << QByteArray();
        // The body is 12 bytes long while the header announces 500, so the reply ends before it is
        // complete.
        QTest::newRow("body cut short") << QByteArray() << testing::json("{'items':[]}") << QByteArray("500");
    }
    void unreadableSuccessIsTransportError() {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentLength);
        ScriptedAnswer answer = ScriptedAnswer::json(200, body);
        if (!encoding.isEmpty())
            answer.headers.append({"Content-Encoding", encoding});
        if (!contentLength.isEmpty())
            answer.contentLength = contentLength;
        // A fallback instead of a queued answer, because the GET and the POST below both need it.
        f->server.setFallback(answer);
        // The exact code is left open, as the two rows break in different ways. A failed check in
        // here returns only from the lambda; the test is marked as failed but goes on.
        const auto check = [](const Error& error) {
            QCOMPARE(error.domain(), QStringLiteral("QNetworkReply"));
            QVERIFY(error.code != 0);
        };
        const JsonResult get = f->await(getJSON(*f->client, QStringLiteral("/p")));
        QVERIFY(!get);
        check(get.error());
        const JsonResult post = f->await(postJSON(*f->client, QStringLiteral("/p"), {}));
        QVERIFY(!post);
        check(post.error());
    }

    // Redirects within the origin are followed with the token; others are refused before
    // anything, the token least of all, reaches the other host.
    void redirects_data() {
        QTest::addColumn<bool>("post");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("location"); // %1: this responder's port
        QTest::addColumn<bool>("followed");
        QTest::newRow("get, same origin")
            << false << QByteArray("302 Found") << QStringLiteral("/moved?x=1") << true;
        QTest::newRow("get, same origin, absolute") << false << QByteArray("301 Moved Permanently")
                                                    << QStringLiteral("https://127.0.0.1:%1/moved") << true;
        // A 307 keeps the method and the body, so the POST has to be repeated in full at the new
        // address.
        QTest::newRow("post, same origin, 307")
            << true << QByteArray("307 Temporary Redirect") << QStringLiteral("/moved") << true;
        // The port is the responder's own, so only the host name differs. That alone makes it
        // another origin, even though localhost normally leads to the same machine.
        QTest::newRow("other host") << false << QByteArray("302 Found")
                                    << QStringLiteral("https://localhost:%1/moved") << false;
        QTest::newRow("other port") << true << QByteArray("307 Temporary Redirect")
                                    << QStringLiteral("https://127.0.0.1:1/moved") << false;
        // Same host and port with only the scheme changed, which is also another origin.
        QTest::newRow("plain http") << false << QByteArray("302 Found")
                                    << QStringLiteral("http://127.0.0.1:%1/moved") << false;
    }
    void redirects() {
        QFETCH(bool, post);
        QFETCH(QByteArray, status);
        QFETCH(QString, location);
        QFETCH(bool, followed);
        const QString port = f->server.hostPort().section(u':', 1);
        // The 0 is only a filler; the full status line set next decides what is sent.
        ScriptedAnswer redirect = ScriptedAnswer::json(0, "{}");
        redirect.statusLine = "HTTP/1.1 " + status;
        redirect.headers.append({"Location", location.arg(port).toUtf8()});
        f->server.enqueue(redirect);
        // Queued for the refused rows too. If such a redirect were followed to this server, the
        // result would be a success and a second request would be recorded, and the checks below
        // would fail.
        f->server.enqueue(ScriptedAnswer::json(200, testing::json("{'moved':true}")));
        const QJsonObject body{{QStringLiteral("k"), 1}};
        const QString token = QStringLiteral("tok-9");
        const JsonResult result = f->await(post ? postJSON(*f->client, QStringLiteral("/p"), body, token)
                                                : getJSON(*f->client, QStringLiteral("/p"), token));
        if (followed) {
            QVERIFY(result);
            QCOMPARE(result->value(QStringLiteral("moved")).toBool(), true);
            QCOMPARE(f->server.requests().size(), 2);
            // Index 0 is the original request, index 1 the one made after the redirect; the token
            // must be on the second as well.
            const testing::RecordedRequest& again = f->server.requests().at(1);
            QVERIFY(again.target.startsWith("/moved"));
            QCOMPARE(again.headers.value("x-visitor-token"), token.toUtf8());
            if (post)
                QCOMPARE(QJsonDocument::fromJson(again.body).object(), body);
        } else {
            QVERIFY(!result);
            QCOMPARE(result.error().domain(), QStringLiteral("QNetworkReply"));
            // Qt reports a redirect that breaks the same-origin policy with this code, so another
            // host or port gives it just as plain http does.
            QCOMPARE(result.error().code, int(QNetworkReply::InsecureRedirectError));
            // Only the original request arrived, so nothing was sent on to the new address.
            QCOMPARE(f->server.requests().size(), 1);
        }
    }

    void timeoutIsTransportError() {
        f->configure([](Configuration& c) { c.requestTimeout = 300ms; });
        ScriptedAnswer silent;
        silent.silent = true;
        f->server.enqueue(silent);
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/slow")));
        QVERIFY(!result);
        QCOMPARE(result.error().domain(), QStringLiteral("QNetworkReply"));
        // A time-out must stay distinct from a request aborted with its context, which
        // contextDestroyedAbortsRequest expects as OperationCanceledError.
        QCOMPARE(result.error().code, int(QNetworkReply::TimeoutError));
        QVERIFY(!result.error().message.isEmpty());
    }

    // A service that sends a byte now and then never trips the idle time-out; the deadline ends it.
    void tricklingAnswerMeetsTheDeadline() {
        f->configure([](Configuration& c) { c.requestDeadline = 600ms; });
        // At one byte every 20 ms the 4000 bytes would take 80 s, far beyond the 600 ms deadline,
        // while the gaps stay too short to look idle.
        ScriptedAnswer trickling = ScriptedAnswer::json(200, QByteArray(4000, ' '));
        trickling.trickle = 20ms;
        f->server.enqueue(trickling);
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/trickle")));
        QVERIFY(!result);
        QCOMPARE(result.error().domain(), QStringLiteral("QNetworkReply"));
        QCOMPARE(result.error().code, int(QNetworkReply::TimeoutError));
    }

    // Six polls held open by a stalled service take every connection Qt allows per host; a send
    // still goes out at once and is answered before any of them ends.
    void sendIsNotQueuedBehindPolls() {
        // Long enough that no poll times out while the test runs, which would free a connection
        // and spoil the count of ended polls.
        f->configure([](Configuration& c) { c.requestTimeout = 20s; });
        ScriptedAnswer silent;
        silent.silent = true;
        for (int i = 0; i < 6; ++i)
            f->server.enqueue(silent);
        // The six silent answers go to the polls, and the fallback serves whatever comes after the
        // queue is empty, here the send.
        f->server.setFallback(ScriptedAnswer::json(200, testing::json("{'sent':true}")));
        auto context = std::make_unique<QObject>();
        int pollsEnded = 0;
        for (int i = 0; i < 6; ++i)
            getJSON(*f->client, QStringLiteral("/poll"), {}, context.get()).then([&](const JsonResult&) {
                ++pollsEnded;
            });
        // All six polls must have reached the server before the send starts; otherwise the send
        // could take one of the silent answers and hang.
        QTRY_COMPARE(f->server.requests().size(), 6);
        const JsonResult sent = f->await(postJSON(*f->client, QStringLiteral("/send"), {}));
        QVERIFY(sent);
        QCOMPARE(sent->value(QStringLiteral("sent")).toBool(), true);
        // No poll has ended yet, so the send can't have been waiting for a connection that one of
        // them gave up.
        QCOMPARE(pollsEnded, 0);
        // Destroying the context aborts the polls. The wait below also matters for lifetime: the
        // continuations hold a reference to pollsEnded, so they must run before it goes out of
        // scope.
        context.reset();
        QTRY_COMPARE(pollsEnded, 6);
    }

    // Answers past the limit are refused as soon as their size shows, whether announced or not.
    void oversizedAnswerIsTransportError_data() {
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<QByteArray>("contentLength"); // null: the body's own; empty: none
        QTest::addColumn<bool>("trickle");
        QTest::newRow("over the limit") << maxAnswerBytes + 1 << QByteArray() << false;
        // QByteArray("") is empty but not null, while QByteArray() in the row above is null; the
        // test relies on that difference to tell no length header from the body's own length.
        QTest::newRow("over the limit, length not announced")
            << maxAnswerBytes + 1 << QByteArray("") << false;
        // Announces 1 GiB but trickles only 1000 bytes, so the bytes received never pass the limit
        // and the refusal has to come from the header.
        QTest::newRow("announced, then trickling") << qint64(1000) << QByteArray("1073741824") << true;
    }
    void oversizedAnswerIsTransportError() {
        QFETCH(qint64, bodyBytes);
        QFETCH(QByteArray, contentLength);
        QFETCH(bool, trickle);
        // Keeps the idle time-out well away, so that a refusal on size is what ends the request.
        f->configure([](Configuration& c) { c.requestTimeout = 20s; });
        ScriptedAnswer big = ScriptedAnswer::json(200, QByteArray(bodyBytes, ' '));
        // Tests for null, not for empty, because an empty value has to be passed on to suppress
        // the header.
        if (!contentLength.isNull())
            big.contentLength = contentLength;
        if (trickle)
            big.trickle = 50ms;
        f->server.enqueue(big);
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/big")));
        QVERIFY(!result);
        QCOMPARE(result.error().domain(), QStringLiteral("QNetworkReply"));
        QCOMPARE(result.error().code, int(QNetworkReply::UnknownContentError));
        // Refused by the client, not the network layer: no words come with
        // it, the screens name the limit.
        QVERIFY(!result.error().hasMessage);
        QVERIFY(result.error().message.isEmpty());
    }

    // An answer of exactly the limit is read (and parsed away from the GUI thread).
    void answerAtTheLimitIsRead() {
        const QByteArray head = "{\"pad\":\"";
        const QByteArray tail = "\",\"ok\":true}";
        // Pads the value so that the whole body is exactly the limit: head has 8 bytes and tail
        // 12, so there are maxAnswerBytes - 20 fillers. The "ok" member comes last, so a body cut
        // short would not parse and the flag would be missing.
        const QByteArray body = head + QByteArray(maxAnswerBytes - head.size() - tail.size(), 'x') + tail;
        QCOMPARE(body.size(), maxAnswerBytes);
        f->server.enqueue(ScriptedAnswer::json(200, body));
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/big")));
        QVERIFY(result);
        QCOMPARE(result->value(QStringLiteral("ok")).toBool(), true);
    }

    // A host that is not one fails every request, named, and nothing is sent.
    void badConfiguredHostFailsEveryRequest() {
        // The setting takes a bare host and port, as hostPort() gives it; the scheme in front
        // makes it invalid, although the server behind it is running.
        const QString bad = QStringLiteral("https://") + f->server.hostPort();
        f->configure([bad](Configuration& c) { c.serviceHost = bad; });
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/p")));
        QVERIFY(!result);
        QCOMPARE(result.error().domain(), QStringLiteral("QNetworkReply"));
        // The message must quote the faulty setting, so that whoever reads the error can see which
        // value to correct.
        QVERIFY2(result.error().message.contains(bad), qPrintable(result.error().message));
        QCOMPARE(f->server.requests().size(), 0);
    }

    void delayedAnswerWithinTimeout() {
        f->configure([](Configuration& c) { c.requestTimeout = 5s; });
        ScriptedAnswer slow = ScriptedAnswer::json(200, testing::json("{'late':true}"));
        // The counterpart to timeoutIsTransportError: 200 ms of silence is well within the 5 s
        // allowed, so a slow answer is still delivered.
        slow.delay = 200ms;
        f->server.enqueue(slow);
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/slow")));
        QVERIFY(result);
        QCOMPARE(result->value(QStringLiteral("late")).toBool(), true);
    }

    void connectionRefusedIsTransportError() {
        // A port that nothing listens on: start a responder, note its port, and close it.
        auto closed = std::make_unique<testing::ScriptedHttpsServer>();
        // Must be read before the reset below, which destroys the server that knows its port.
        const QString hostPort = closed->hostPort();
        closed.reset();
        f->configure([hostPort](Configuration& c) { c.serviceHost = hostPort; });
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/p")));
        QVERIFY(!result);
        QCOMPARE(result.error().domain(), QStringLiteral("QNetworkReply"));
        QCOMPARE(result.error().code, int(QNetworkReply::ConnectionRefusedError));
    }

    // The request is aborted with the object that asked for it; its reply is released.
    void contextDestroyedAbortsRequest() {
        ScriptedAnswer silent;
        silent.silent = true;
        f->server.enqueue(silent);
        auto context = std::make_unique<QObject>();
        // The task is kept instead of awaited at once, so that the context can be destroyed while
        // the request is under way.
        QCoro::Task<JsonResult> task = getJSON(*f->client, QStringLiteral("/slow"), {}, context.get());
        // Waits until the server has the request, so the abort hits one that is really in flight
        // and not one still to be sent.
        QTRY_COMPARE(f->server.requests().size(), 1);
        QCOMPARE(f->client->requestsInFlight(), 1);
        context.reset();
        // The task still finishes after its context is gone and hands over an error, so whoever
        // awaits it isn't left hanging.
        const JsonResult result = f->await(std::move(task));
        QVERIFY(!result);
        QCOMPARE(result.error().code, int(QNetworkReply::OperationCanceledError));
        // Compared without a retry: the reply must already be released by the time the awaited
        // result is back.
        QCOMPARE(f->client->requestsInFlight(), 0);
    }

    void hugeBodyIsRead() {
        // Builds about 609 kB of JSON, with a comma before each item but the first:
        // {"id":"m0","text":"hello"},{"id":"m1",... The count at the end shows that no item was
        // lost.
        QByteArray big = "{\"items\":[";
        for (int i = 0; i < 20000; ++i)
            big += (i ? "," : "") + testing::json("{'id':'m") + QByteArray::number(i) +
                   testing::json("','text':'hello'}");
        big += "]}";
        f->server.enqueue(ScriptedAnswer::json(200, big));
        const JsonResult result = f->await(getJSON(*f->client, QStringLiteral("/big")));
        QVERIFY(result);
        QCOMPARE(result->value(QStringLiteral("items")).toArray().size(), 20000);
    }
};

// The class has Q_OBJECT but lives in a .cpp file, so the generated moc code is included below,
// after the class is complete.
SEAT_TEST_MAIN_NO_GUI(TestRequests)
#include "tst_requests.moc"
