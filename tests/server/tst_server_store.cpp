// seat8426-server when its database fails or is locked from outside: reads
// fail as writes do (500 with a JSON detail, never "not found" or an empty
// list), and a lock held elsewhere neither freezes the event loop nor loses
// the request (retried from a timer, then 503 with Retry-After).
#include "RawClient.h"
#include "ServerTestSupport.h"

#include <CoreTestMain.h>
#include <QDir>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace servertest;
using namespace std::chrono_literals;

// Breaks the server's storage in two ways and checks what clients see. The failStore switch makes
// storage fail at once, for HTTP requests and for new sockets; a second SQLite connection holding
// a write lock makes a send wait and retry. In each test the session is started while storage
// still works, so the credentials are valid and the later answer comes from the storage fault
// alone.
class ServerStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failingReadsAnswer500_data();
    void failingReadsAnswer500();
    void failingStoreClosesNewSockets();
    void lockedStoreKeepsTheLoopServing_data();
    void lockedStoreKeepsTheLoopServing();
};

void ServerStoreTest::failingReadsAnswer500_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path"); // {id} is the session
    QTest::addColumn<QByteArray>("body");
    // Selects the credential: a bearer token in Authorization if true, otherwise the visitor's
    // token in X-Visitor-Token.
    QTest::addColumn<bool>("agent");
    QTest::newRow("session start") << QByteArray("POST") << QStringLiteral("/v1/visitor/sessions")
                                   << Client::startBody(QStringLiteral("k9"), QStringLiteral("FP1"), false)
                                   << false;
    QTest::newRow("list") << QByteArray("GET") << QStringLiteral("/v1/visitor/sessions/{id}/messages")
                          << QByteArray() << false;
    QTest::newRow("send") << QByteArray("POST") << QStringLiteral("/v1/visitor/sessions/{id}/messages")
                          << QByteArray(R"({"text":"hi","client_msg_id":"c1"})") << false;
    QTest::newRow("agent sessions") << QByteArray("GET") << QStringLiteral("/v1/agent/sessions")
                                    << QByteArray() << true;
    QTest::newRow("agent messages") << QByteArray("GET") << QStringLiteral("/v1/agent/sessions/{id}/messages")
                                    << QByteArray() << true;
    QTest::newRow("agent seats") << QByteArray("GET") << QStringLiteral("/v1/agent/seats") << QByteArray()
                                 << true;
}

void ServerStoreTest::failingReadsAnswer500() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, agent);
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    const QByteArray auth = agent ? "Authorization" : "X-Visitor-Token";
    const QByteArray credential = agent ? bearer(h.server()) : start.token().toUtf8();
    h.server().failStore(true);
    // Rows without {id} in their path go through the replacement unchanged.
    const Answer answer = client.request(
        method, QString(path).replace(QStringLiteral("{id}"), start.sessionId()), body, {{auth, credential}});
    QCOMPARE(answer.status, 500);
    QVERIFY(!answer.json.value(QStringLiteral("detail")).toString().isEmpty());
    h.server().failStore(false);
    // The same session and token must work once the switch is off, so a failure leaves nothing
    // broken behind.
    QCOMPARE(client.list(start.sessionId(), start.token()).status, 200);
}

void ServerStoreTest::failingStoreClosesNewSockets() {
    Harness h;
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    h.server().failStore(true);
    Socket socket(h.server(), start.sessionId(), start.token());
    QVERIFY(socket.waitClosed());
    // 1011 is the protocol's internal error code. A bad token gets 1008, so a client can tell a
    // storage failure from a refusal.
    QCOMPARE(int(socket.closeCode()), 1011);
    QVERIFY(!socket.events().contains(QStringLiteral("hello")));
}

void ServerStoreTest::lockedStoreKeepsTheLoopServing_data() {
    QTest::addColumn<bool>("released");
    QTest::newRow("lock released meanwhile: stored") << true;
    QTest::newRow("lock kept: 503 with Retry-After") << false;
}

void ServerStoreTest::lockedStoreKeepsTheLoopServing() {
    QFETCH(bool, released);
    Harness h([](seatserver::Config& config) {
        // 40 retries at 50 ms apart give 2000 ms: long enough to release the lock meanwhile, and
        // well inside the 10 second waits below.
        config.limits.busyRetryDelay = 50ms;
        config.limits.busyRetries = 40; // two seconds
    });
    Client client(h.server());
    const Answer start = client.startSession(QStringLiteral("k9"));
    // Another process's write lock on the same database.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
    other.setDatabaseName(QDir(h.config.dataDir).filePath(QStringLiteral("seat8426.db")));
    QVERIFY(other.open());
    {
        // BEGIN IMMEDIATE takes the write lock without writing anything, where a plain BEGIN would
        // put it off until the first write. The transaction belongs to the connection, so the lock
        // outlives this query, which must be gone before the connection is removed.
        QSqlQuery lock(other);
        QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
    }

    QNetworkAccessManager network;
    QNetworkRequest request(
        QUrl(client.origin() + QStringLiteral("/v1/visitor/sessions/%1/messages").arg(start.sessionId())));
    request.setSslConfiguration(trustingRunCa());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Visitor-Token", start.token().toUtf8());
    // Posted directly because Client returns only with the answer, and this request has to stay
    // pending. The reply is declared after its manager and so destroyed first; the manager, as its
    // parent, would otherwise delete it too.
    std::unique_ptr<QNetworkReply> send(network.post(request, R"({"text":"锁住了","client_msg_id":"c1"})"));
    QSignalSpy finished(send.get(), &QNetworkReply::finished);
    // The loop still answers other requests while the send waits for the lock.
    QCOMPARE(client.list(start.sessionId(), start.token()).status, 200);
    // The list call ran the event loop to a full answer. SQLite lets others read beside a pending
    // write transaction, so just the send is held up.
    QVERIFY(!send->isFinished());
    if (released) {
        QVERIFY(other.rollback());
        QVERIFY(finished.wait(10000));
        QCOMPARE(send->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // Exactly one message: the retries must not store the text twice.
        QCOMPARE(h.server().messages(start.sessionId()).size(), 1);
    } else {
        QVERIFY(finished.wait(10000));
        QCOMPARE(send->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
        // A missing or non-numeric header converts to 0, so this also proves that the header is
        // there and holds whole seconds.
        QVERIFY(send->rawHeader("Retry-After").toInt() >= 1);
        // Released before counting, to show that the refused send left no message behind.
        QVERIFY(other.rollback());
        QCOMPARE(h.server().messages(start.sessionId()).size(), 0);
    }
    other.close();
    // Drops the last handle to the connection; removeDatabase warns that it is still in use while
    // one exists.
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("outside"));
}

SEAT_TEST_MAIN_NO_GUI(ServerStoreTest)
#include "tst_server_store.moc"
