// seat8426-server's commits of visitor sends: those that arrive together are
// stored in one transaction off the thread that answers polls, a send is
// answered only once it is on disk, and a kill -9 in the middle of many loses
// nothing that was answered.
#include "ServerProcess.h"
#include "ServerTestSupport.h"

#include <CoreTestMain.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

// Sends without waiting, many at once: a network manager per visitor, each
// with its handful of parallel connections.
class Senders {
public:
    explicit Senders(QString origin)
        : m_origin(std::move(origin)) {}
    void send(const Visitor& v, const QString& text, const QString& clientMsgId) {
        // A manager runs at most six HTTP/1.1 requests to one host at a time and queues the rest
        // itself. One manager for all visitors would keep most of the 24 held sends from ever
        // reaching the server's queue.
        auto& network = m_networks[v.id];
        if (!network)
            network = std::make_unique<QNetworkAccessManager>();
        QNetworkRequest request(
            QUrl(m_origin + QStringLiteral("/v1/visitor/sessions/%1/messages").arg(v.id)));
        request.setSslConfiguration(trustingRunCa());
        // A reply that stalls is aborted after 20 s and still emits finished, so pending comes
        // down in every case.
        request.setTransferTimeout(20000);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("X-Visitor-Token", v.token.toUtf8());
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("text"), text},
                                      {QStringLiteral("msg_type"), QStringLiteral("text")},
                                      {QStringLiteral("client_msg_id"), clientMsgId}})
                .toJson(QJsonDocument::Compact);
        QNetworkReply* reply = network->post(request, body);
        ++pending;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, text] {
            // The counters are settled before onAnswer runs, since that callback may call send()
            // again and raise pending from inside this one.
            --pending;
            // A connection cut before any HTTP answer has no status attribute, which reads as 0.
            // Such a send lands in statuses but not in acknowledged.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 200)
                acknowledged.append(text);
            statuses.append(status);
            if (onAnswer)
                onAnswer(text, status);
            reply->deleteLater();
        });
    }
    int pending = 0;
    QStringList acknowledged; // in the order answered
    QList<int> statuses;
    std::function<void(const QString& text, int status)> onAnswer;

private:
    QString m_origin;
    std::map<QString, std::unique_ptr<QNetworkAccessManager>> m_networks;
};

// The visitor texts a session holds, as listed.
QStringList storedTexts(Client& client, const Visitor& v) {
    // A listing that fails has no items and gives an empty list, which the callers' size checks
    // then catch. Entries of other roles are left out, so the result compares directly with what
    // was sent.
    const Answer listed = client.list(v.id, v.token);
    QStringList texts;
    for (const QJsonValue& item : listed.json.value(QStringLiteral("items")).toArray())
        if (item[QStringLiteral("role")].toString() == QStringLiteral("visitor"))
            texts.append(item[QStringLiteral("text")].toString());
    return texts;
}

void liftSendLimits(seatserver::Config& config) {
    // Both limits matter here: the visitors of a test all connect from the same loopback address
    // and send in one burst.
    config.limits.sendsPerMinute = 0;
    config.limits.addressSendsPerMinute = 0;
}

} // namespace

// The first two tests run the server in this process, where holdSends() lets a queue of known
// length build up before it is released. The last one needs a separate process, because SIGKILL
// must end the server and leave the test alive.
class ServerCommitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sendsWaitingTogetherShareACommit_data();
    void sendsWaitingTogetherShareACommit();
    void aFullQueueAnswers503();
    void acknowledgedSendsSurviveKillsAmidMany();
};

void ServerCommitsTest::sendsWaitingTogetherShareACommit_data() {
    QTest::addColumn<int>("visitors");
    QTest::addColumn<int>("sendsEach");
    QTest::addColumn<int>("perCommit");
    QTest::addColumn<int>("commits");
    QTest::newRow("24 from four visitors, one commit") << 4 << 6 << 256 << 1;
    // 2 visitors with 6 sends each make 12; at 5 per commit they go as 5, 5 and 2, hence 3
    // commits.
    QTest::newRow("more than one commit's share") << 2 << 6 << 5 << 3;
}

void ServerCommitsTest::sendsWaitingTogetherShareACommit() {
    QFETCH(int, visitors);
    QFETCH(int, sendsEach);
    QFETCH(int, perCommit);
    QFETCH(int, commits);
    Harness h([&](seatserver::Config& config) {
        liftSendLimits(config);
        config.limits.maxSendsPerCommit = perCommit;
    });
    Client client(h.server());
    QList<Visitor> all;
    for (int n = 0; n < visitors; ++n)
        all.append(startVisitor(client, QStringLiteral("FP%1").arg(n)));
    // Another connection to the database, as a power cut would find it.
    QSqlDatabase disk = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("disk"));
    disk.setDatabaseName(QDir(h.config.dataDir).filePath(QStringLiteral("seat8426.db")));
    QVERIFY(disk.open());
    // SQLite shows a second connection only what has been committed, so a count of 1 means the
    // send's transaction is done. A failed query gives -1, which the caller treats like a missing
    // row.
    const auto onDisk = [&disk](const QString& text) {
        QSqlQuery q(disk);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM messages WHERE text = ?"));
        q.addBindValue(text);
        return q.exec() && q.next() ? q.value(0).toInt() : -1;
    };

    // Holding comes before the first send: a commit that took early arrivals would make the number
    // of commits depend on timing.
    h.server().holdSends(true);
    const int before = h.server().sendCommits();
    Senders senders(client.origin());
    QStringList unanswered; // answered 200 but not on disk
    // The check runs as each answer arrives. Looking only at the end would miss an answer that
    // went out ahead of its commit.
    senders.onAnswer = [&](const QString& text, int status) {
        if (status == 200 && onDisk(text) != 1)
            unanswered.append(text);
    };
    for (const Visitor& v : std::as_const(all))
        for (int i = 0; i < sendsEach; ++i)
            senders.send(v, QStringLiteral("%1 的第 %2 句").arg(v.id).arg(i), QStringLiteral("c%1").arg(i));
    const int total = visitors * sendsEach;
    // The requests travel while this wait runs the event loop. Only when all of them are queued is
    // the split into commits fixed.
    QTRY_COMPARE_WITH_TIMEOUT(h.server().queuedSends(), total, 10000);
    // Waiting sends hold up no one: a poll is answered, and nothing waiting was answered.
    const Answer polled = client.list(all.first().id, all.first().token);
    QCOMPARE(polled.status, 200);
    QCOMPARE(polled.json.value(QStringLiteral("items")).toArray().size(), 0);
    QCOMPARE(senders.statuses.size(), 0);
    QCOMPARE(h.server().sendCommits(), before);

    h.server().holdSends(false);
    QTRY_COMPARE_WITH_TIMEOUT(senders.pending, 0, 10000);
    QCOMPARE(senders.statuses, QList<int>(total, 200));
    QCOMPARE(unanswered, QStringList());
    QCOMPARE(h.server().sendCommits() - before, commits);
    for (const Visitor& v : std::as_const(all))
        QCOMPARE(storedTexts(client, v).size(), sendsEach);
    // removeDatabase() wants no handle left on the connection, so the local one is closed and
    // replaced with an empty one first.
    disk.close();
    disk = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("disk"));
}

void ServerCommitsTest::aFullQueueAnswers503() {
    Harness h([](seatserver::Config& config) {
        liftSendLimits(config);
        config.limits.maxQueuedSends = 3;
        config.limits.busyRetries = 0;
    });
    Client client(h.server());
    const Visitor v = startVisitor(client);
    h.server().holdSends(true);
    Senders senders(client.origin());
    for (int i = 0; i < 5; ++i)
        senders.send(v, QStringLiteral("第 %1 句").arg(i), QStringLiteral("c%1").arg(i));
    // Three wait; the two beyond are told to come back.
    QTRY_COMPARE_WITH_TIMEOUT(senders.statuses.size(), 2, 10000);
    // While sends are held, only refusals can be answered. Which two are refused depends on the
    // order of arrival over parallel connections, so the statuses are compared and not the texts.
    QCOMPARE(senders.statuses, (QList<int>{503, 503}));
    QCOMPARE(h.server().queuedSends(), 3);
    h.server().holdSends(false);
    QTRY_COMPARE_WITH_TIMEOUT(senders.pending, 0, 10000);
    // Senders does not repeat a refused send, so exactly the three that waited are acknowledged
    // and stored.
    QCOMPARE(senders.acknowledged.size(), 3);
    QCOMPARE(storedTexts(client, v).size(), 3);
}

void ServerCommitsTest::acknowledgedSendsSurviveKillsAmidMany() {
    QTemporaryDir dir;
    const QString seats = writeSeatsFile(dir.path());
    QVERIFY(!seats.isEmpty());
    // The data directory lies in `dir`, which outlasts every restart, so each new process opens
    // what the killed one left behind. `dir` is also declared first, so the process is gone before
    // its files are removed.
    ServerProcess server(QStringLiteral(SEAT8426_SERVER_EXE), dir.filePath(QStringLiteral("data")));
    QVERIFY(server.start(seats));
    QList<Visitor> visitors;
    {
        Client client(server.hostPort);
        for (int n = 0; n < 4; ++n)
            visitors.append(startVisitor(client, QStringLiteral("FP%1").arg(n)));
    }
    QStringList acknowledged;
    // The visitor lets an answer trigger the next send of the same visitor; the client message id
    // lets a lost send be repeated under the id it first had.
    QHash<QString, std::pair<int, QString>> sent; // text -> visitor, client message id
    // Counts on across the rounds, so that no text or id comes twice (m0 with c_0, m1 with c_1).
    // The checks for duplicates below rely on it.
    int next = 0;
    for (int round = 0; round < 3; ++round) {
        // Built anew each round, as the restarted server may listen on another port.
        Senders senders(QStringLiteral("https://") + server.hostPort);
        bool killed = false;
        // Each visitor keeps eight sends on their way until the kill.
        const auto sendOne = [&](int visitor) {
            const QString text = QStringLiteral("m%1").arg(next);
            const QString id = QStringLiteral("c_%1").arg(next++);
            sent.insert(text, {visitor, id});
            senders.send(visitors.at(visitor), text, id);
        };
        // Whatever the status, an answer is replaced by a new send, which keeps 4 × 8 = 32
        // pending. Once `killed` is set nothing is added and pending can drain to 0.
        senders.onAnswer = [&](const QString& text, int) {
            if (!killed)
                sendOne(sent.value(text).first);
        };
        for (int visitor = 0; visitor < visitors.size(); ++visitor)
            for (int i = 0; i < 8; ++i)
                sendOne(visitor);
        // The kill comes 100 to 399 ms into the round, at a different point of the commits each
        // time. The timer fires inside the wait below, while the locals it captures still exist.
        QTimer::singleShot(std::chrono::milliseconds(100 + QRandomGenerator::global()->bounded(300)), [&] {
            killed = true;
            server.kill();
        });
        QTRY_VERIFY_WITH_TIMEOUT(killed && senders.pending == 0, 30000);
        // A round without a single acknowledged send would prove nothing about surviving the kill.
        QVERIFY(senders.acknowledged.size() > 0);
        acknowledged += senders.acknowledged;
        QVERIFY(server.start(seats));
    }
    Client client(server.hostPort);
    QStringList stored;
    for (const Visitor& v : std::as_const(visitors))
        stored += storedTexts(client, v);
    // Everything answered 200 is there, once.
    for (const QString& text : std::as_const(acknowledged))
        QVERIFY2(stored.count(text) == 1, qPrintable(text));
    // This also covers sends that were committed but whose answer was lost in the kill: they may
    // be stored, but not twice. When repeated below, they must get 200 without a second row.
    QCOMPARE(QSet<QString>(stored.begin(), stored.end()).size(), stored.size());
    // What was cut short is sent again, as a client would: each is then stored once.
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        if (!acknowledged.contains(it.key()))
            QCOMPARE(
                client.send(visitors.at(it->first).id, visitors.at(it->first).token, it.key(), it->second)
                    .status,
                200);
    stored.clear();
    for (const Visitor& v : std::as_const(visitors))
        stored += storedTexts(client, v);
    // The two checks belong together: one text lost and another stored twice would leave the total
    // right, and only the count of distinct texts would show it.
    QCOMPARE(stored.size(), sent.size());
    QCOMPARE(QSet<QString>(stored.begin(), stored.end()).size(), stored.size());
}

SEAT_TEST_MAIN_NO_GUI(ServerCommitsTest)
#include "tst_server_commits.moc"
