// Requests to the service: the answer table, header rules, time-outs and reply lifetimes.
#include "ServiceFixture.h"

#include <TestMain.h>

using namespace ChatAPI;
using namespace std::chrono_literals;
using testing::ScriptedAnswer;

class TestRequests : public QObject {
    Q_OBJECT
    std::unique_ptr<ServiceFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<ServiceFixture>(); }
    void cleanup() {
        f.reset();
        setRequestTimeout(60s);
        QCOMPARE(repliesInFlight(), 0);
    }

    void answers_data() {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("object");

        const QJsonObject a{{QStringLiteral("a"), 1}};
        QTest::newRow("200 object") << QByteArray("HTTP/1.1 200 OK") << testing::json("{'a':1}") << true << 0
                                    << QString() << a;
        QTest::newRow("204 empty body") << QByteArray("HTTP/1.1 204 No Content") << QByteArray() << true << 0
                                        << QString() << QJsonObject();
        QTest::newRow("200 array") << QByteArray("HTTP/1.1 200 OK") << QByteArray("[1,2]") << true << 0
                                   << QString() << QJsonObject();
        QTest::newRow("200 not json") << QByteArray("HTTP/1.1 200 OK") << QByteArray("hello") << true << 0
                                      << QString() << QJsonObject();
        QTest::newRow("200 truncated json") << QByteArray("HTTP/1.1 200 OK") << testing::json("{'a':") << true
                                            << 0 << QString() << QJsonObject();
        QTest::newRow("299") << QByteArray("HTTP/1.1 299 Whatever") << testing::json("{'a':1}") << true << 0
                             << QString() << a;
        QTest::newRow("300") << QByteArray("HTTP/1.1 300 Multiple Choices") << QByteArray("{}") << false
                             << 300 << QStringLiteral("请求失败 300") << QJsonObject();
        QTest::newRow("500 html") << QByteArray("HTTP/1.1 500 Internal Server Error")
                                  << QByteArray("<html><body>oops</body></html>") << false << 500
                                  << QStringLiteral("请求失败 500") << QJsonObject();
        QTest::newRow("502 no body") << QByteArray("HTTP/1.1 502 Bad Gateway") << QByteArray() << false << 502
                                     << QStringLiteral("请求失败 502") << QJsonObject();
        QTest::newRow("404 detail") << QByteArray("HTTP/1.1 404 Not Found")
                                    << testing::json("{'detail':'座席不存在'}") << false << 404
                                    << QStringLiteral("座席不存在") << QJsonObject();
        QTest::newRow("422 detail list") << QByteArray("HTTP/1.1 422 Unprocessable Entity")
                                         << testing::json("{'detail':[{'loc':['body','text'],'msg':'x'}]}")
                                         << false << 422 << QStringLiteral("请求失败 422") << QJsonObject();
        QTest::newRow("400 detail object")
            << QByteArray("HTTP/1.1 400 Bad Request") << testing::json("{'detail':{'x':1}}") << false << 400
            << QStringLiteral("请求失败 400") << QJsonObject();
        QTest::newRow("403 empty detail")
            << QByteArray("HTTP/1.1 403 Forbidden") << testing::json("{'detail':''}") << false << 403
            << QString() << QJsonObject();
        QTest::newRow("409 detail with json null")
            << QByteArray("HTTP/1.1 409 Conflict") << testing::json("{'detail':null}") << false << 409
            << QStringLiteral("请求失败 409") << QJsonObject();
    }

    void answers() {
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QJsonObject, object);

        ScriptedAnswer answer;
        answer.statusLine = statusLine;
        answer.body = body;
        for (const bool post : {false, true}) {
            f->server.enqueue(answer);
            const JsonResult result =
                f->await(post ? postJSON(QStringLiteral("/p"), {}, {}) : getJSON(QStringLiteral("/p")));
            QCOMPARE(result.has_value(), ok);
            if (ok) {
                QCOMPARE(*result, object);
            } else {
                QCOMPARE(result.error().domain, QStringLiteral("ChatAPI"));
                QCOMPARE(result.error().code, code);
                QCOMPARE(result.error().message, message);
                QCOMPARE(result.error().localizedDescription(), message);
            }
        }
    }

    // A 1xx answer is not a success either, whatever the network layer makes of it.
    void informationalStatusFails() {
        f->server.enqueue(ScriptedAnswer::json(199, "{}"));
        const JsonResult result = f->await(getJSON(QStringLiteral("/p")));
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
        const QJsonObject body{{QStringLiteral("k"), QStringLiteral("客 v")}, {QStringLiteral("n"), 1}};
        const JsonResult result = f->await(post ? postJSON(QStringLiteral("/v1/x?y=1"), body, token)
                                                : getJSON(QStringLiteral("/v1/x?y=1"), token));
        QVERIFY(result);
        QCOMPARE(f->server.requests().size(), 1);
        const testing::RecordedRequest& request = f->server.requests().first();
        QCOMPARE(request.method, post ? QByteArray("POST") : QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/v1/x?y=1"));
        QCOMPARE(request.hasHeader("x-visitor-token"), !token.isEmpty());
        if (!token.isEmpty())
            QCOMPARE(request.headers.value("x-visitor-token"), token.toUtf8());
        QCOMPARE(request.hasHeader("content-type"), post);
        if (post) {
            QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
            // Compact JSON in UTF-8.
            QVERIFY(!request.body.contains(' ') || request.body.contains("客 v"));
            QVERIFY(!request.body.contains('\n'));
            QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
        } else {
            QVERIFY(request.body.isEmpty());
        }
    }

    void timeoutIsTransportError() {
        setRequestTimeout(300ms);
        ScriptedAnswer silent;
        silent.silent = true;
        f->server.enqueue(silent);
        const JsonResult result = f->await(getJSON(QStringLiteral("/slow")));
        QVERIFY(!result);
        QCOMPARE(result.error().domain, QStringLiteral("QNetworkReply"));
        QCOMPARE(result.error().code, int(QNetworkReply::TimeoutError));
        QVERIFY(!result.error().message.isEmpty());
    }

    void delayedAnswerWithinTimeout() {
        setRequestTimeout(5s);
        ScriptedAnswer slow = ScriptedAnswer::json(200, testing::json("{'late':true}"));
        slow.delay = 200ms;
        f->server.enqueue(slow);
        const JsonResult result = f->await(getJSON(QStringLiteral("/slow")));
        QVERIFY(result);
        QCOMPARE(result->value(QStringLiteral("late")).toBool(), true);
    }

    void connectionRefusedIsTransportError() {
        f.reset();
        ScriptedAnswer unused;
        // A port that nothing listens on: start a responder, note its port, and close it.
        auto closed = std::make_unique<testing::ScriptedHttpsServer>();
        const QString hostPort = closed->hostPort();
        closed.reset();
        setServiceHostOverride(hostPort);
        const JsonResult result = f->await(getJSON(QStringLiteral("/p")));
        QVERIFY(!result);
        QCOMPARE(result.error().domain, QStringLiteral("QNetworkReply"));
        QCOMPARE(result.error().code, int(QNetworkReply::ConnectionRefusedError));
        setServiceHostOverride({});
    }

    // The request is aborted with the object that asked for it; its reply is released.
    void contextDestroyedAbortsRequest() {
        ScriptedAnswer silent;
        silent.silent = true;
        f->server.enqueue(silent);
        auto context = std::make_unique<QObject>();
        QCoro::Task<JsonResult> task = getJSON(QStringLiteral("/slow"), {}, context.get());
        QTRY_COMPARE(f->server.requests().size(), 1);
        QCOMPARE(repliesInFlight(), 1);
        context.reset();
        const JsonResult result = f->await(std::move(task));
        QVERIFY(!result);
        QCOMPARE(result.error().code, int(QNetworkReply::OperationCanceledError));
        QTRY_COMPARE(repliesInFlight(), 0);
    }

    void hugeBodyIsRead() {
        QByteArray big = "{\"items\":[";
        for (int i = 0; i < 20000; ++i)
            big += (i ? "," : "") + testing::json("{'id':'m") + QByteArray::number(i) +
                   testing::json("','text':'hello'}");
        big += "]}";
        f->server.enqueue(ScriptedAnswer::json(200, big));
        const JsonResult result = f->await(getJSON(QStringLiteral("/big")));
        QVERIFY(result);
        QCOMPARE(result->value(QStringLiteral("items")).toArray().size(), 20000);
    }
};

SEAT_TEST_MAIN(TestRequests)
#include "tst_requests.moc"
