// Message times in the wire form: the local "HH:mm", right on both sides of
// a zone's offset change, with the offset asked for once per quarter hour;
// and a listing written straight from the store's rows.
#include <CoreTestMain.h>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <server/ListingJson.h>
#include <server/Records.h>
#include <server/Store.h>

using seatserver::LocalClock;
using seatserver::MessageDraft;
using seatserver::MessageRecord;
using seatserver::NewSession;
using seatserver::Store;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(seatserver::MessageDraft)

class ServerRecordsTest : public QObject {
    Q_OBJECT

    QByteArray m_zone;

private Q_SLOTS:
    void initTestCase() { m_zone = qgetenv("TZ"); }
    void cleanupTestCase() {
        if (m_zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_zone);
        tzset();
    }

    void localTimes_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<int>("minutes");
        // Rules, not zone names, so that no time zone database is needed.
        const QDateTime berlinSpring(QDate(2026, 3, 29), QTime(0, 30), Qt::UTC);
        const QDateTime berlinAutumn(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC);
        QTest::newRow("UTC") << QByteArray("UTC0") << QDateTime(QDate(2026, 12, 31), QTime(23, 0), Qt::UTC)
                             << 120;
        QTest::newRow("spring forward") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << berlinSpring << 90;
        QTest::newRow("fall back") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << berlinAutumn << 90;
        // Half an hour of daylight saving, at 02:00 local standard time (15:30 UTC).
        QTest::newRow("half-hour change") << QByteArray("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0")
                                          << QDateTime(QDate(2026, 10, 3), QTime(15, 0), Qt::UTC) << 60;
        QTest::newRow("quarter-hour offset")
            << QByteArray("<+0545>-5:45") << QDateTime(QDate(2026, 6, 1), QTime(18, 0), Qt::UTC) << 30;
        QTest::newRow("west of UTC, across midnight")
            << QByteArray("<-0330>3:30") << QDateTime(QDate(2026, 6, 1), QTime(3, 0), Qt::UTC) << 60;
    }

    // One clock formats a listing's times minute by minute, and each is what
    // the system says for that moment.
    void localTimes() {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, from);
        QFETCH(int, minutes);
        qputenv("TZ", zone);
        tzset();
        LocalClock clock;
        for (int minute = 0; minute <= minutes; ++minute) {
            for (const qint64 extraMs : {qint64{0}, qint64{59'999}}) {
                const QDateTime moment = from.addSecs(qint64{60} * minute).addMSecs(extraMs);
                const QString expected = moment.toLocalTime().toString(QStringLiteral("HH:mm"));
                QCOMPARE(clock.format(moment), expected);
                MessageRecord record;
                record.createdAt = moment;
                QCOMPARE(record.toJson().value(QStringLiteral("time")).toString(), expected);
            }
        }
    }

    // A listing written straight from the store's rows is, byte for byte, the
    // document of the stored messages' JSON values, whatever their texts hold;
    // after a message of the session, only those stored later.
    void listingIsTheDocumentOfItsValues_data() {
        QTest::addColumn<QList<MessageDraft>>("drafts");
        const auto said = [](const QString& text) {
            return MessageDraft{{}, QStringLiteral("visitor"), text, {}, {}, {}, {}};
        };
        QTest::newRow("none") << QList<MessageDraft>{};
        QTest::newRow("quotes, backslashes, slashes")
            << QList{said(QStringLiteral(R"(say "hi" \ C:\dir\ </script> /)"))};
        QTest::newRow("control characters") << QList{said(QStringLiteral("a\nb\tc\rd\x01e\x1f\x7f\b\f"))};
        QTest::newRow("a zero character") << QList{said(QString(QStringLiteral("a%1b")).arg(QChar(0)))};
        QTest::newRow("CJK, emoji, line separators")
            << QList{said(QStringLiteral("您好😀👍🏽\u2028\u2029\uFEFF\u00A0"))};
        QTest::newRow("empty") << QList{said({})};
        QTest::newRow("agent with attachment, a plain one, one with an empty name") << QList{
            MessageDraft{{},
                         QStringLiteral("agent"),
                         {},
                         QStringLiteral("小王 \"客服\""),
                         QStringLiteral("服务 指南.pdf"),
                         QStringLiteral("https://files.example/a?b=1&c=\"2\""),
                         {}},
            said(QStringLiteral("ok")),
            MessageDraft{
                {}, QStringLiteral("agent"), {}, {}, {}, QStringLiteral("https://files.example/x"), {}}};
    }

    void listingIsTheDocumentOfItsValues() {
        QFETCH(QList<MessageDraft>, drafts);
        QTemporaryDir dir;
        Store store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("store.db")), 1000ms));
        const QString session = sessionIn(store);
        for (MessageDraft& draft : drafts)
            draft.sessionId = session;
        const auto stored = store.addMessages(drafts);
        QVERIFY2(stored, qPrintable(stored.error()));
        QStringList afterIds{QString(), QStringLiteral("m999999999999"), QStringLiteral("not an id")};
        for (const MessageRecord& message : *stored)
            afterIds.append(message.id);
        for (const QString& after : afterIds) {
            const auto listing = store.listing(session, after);
            QVERIFY2(listing, qPrintable(listing.error()));
            const auto messages = store.messages(session, after);
            QVERIFY(messages);
            const QJsonObject expected{{QStringLiteral("items"), seatserver::itemsOf(*messages)}};
            QCOMPARE(*listing, QJsonDocument(expected).toJson(QJsonDocument::Compact));
        }
        // Another session's messages are not listed.
        const auto other = store.listing(sessionIn(store));
        QVERIFY(other);
        QCOMPARE(*other, QByteArray(R"({"items":[]})"));
    }

    // A text the file holds that is not UTF-8 (written by another program) is
    // listed as a reader of UTF-8 takes it, in a document that still parses.
    void listingMendsTextThatIsNotUtf8() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.db"));
        Store store;
        QVERIFY(store.open(path, 1000ms));
        const QString session = sessionIn(store);
        QVERIFY(store.addMessages(
            {MessageDraft{session, QStringLiteral("agent"), QStringLiteral("x"), {}, {}, {}, {}}}));
        {
            QSqlDatabase outside =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
            outside.setDatabaseName(path);
            QVERIFY(outside.open());
            QSqlQuery broken(outside);
            QVERIFY2(broken.exec(QStringLiteral("UPDATE messages SET text = CAST(X'41FF42' AS TEXT)")),
                     qPrintable(broken.lastError().text()));
            outside.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("outside"));
        const auto listing = store.listing(session);
        QVERIFY(listing);
        QJsonParseError error{};
        const QJsonDocument read = QJsonDocument::fromJson(*listing, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(read[QStringLiteral("items")][0][QStringLiteral("text")].toString(),
                 QStringLiteral("A\uFFFDB"));
    }

    // Reads fail as the other reads do while the fault hook is set.
    void failingListingSaysWhy() {
        QTemporaryDir dir;
        Store store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("store.db")), 1000ms));
        const QString session = sessionIn(store);
        store.setFailing(true);
        const auto listing = store.listing(session);
        QVERIFY(!listing);
        QVERIFY(listing.error().startsWith(QStringLiteral("database: ")));
        store.setFailing(false);
        QVERIFY(store.listing(session));
    }

private:
    QString sessionIn(Store& store) {
        const auto created = store.createSession(NewSession{QStringLiteral("k9"), QStringLiteral("FP"),
                                                            QStringLiteral("访客"), QStringLiteral("test"),
                                                            QStringLiteral("hash-%1").arg(++m_sessions)},
                                                 std::nullopt, {});
        return created ? created->first.id : QString();
    }
    int m_sessions = 0;
};

SEAT_TEST_MAIN_NO_GUI(ServerRecordsTest)
#include "tst_server_records.moc"
