// Message times in the wire form: the local "HH:mm", right on both sides of
// a zone's offset change, with the offset asked for once per quarter hour.
#include <CoreTestMain.h>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <ctime>
#include <server/ListingJson.h>
#include <server/Records.h>

using seatserver::listingBytes;
using seatserver::LocalClock;
using seatserver::MessageRecord;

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

    // A listing written straight from its records reads back as the document
    // of their JSON values, whatever their texts hold.
    void listingReadsBackAsItsValues_data() {
        QTest::addColumn<QList<MessageRecord>>("messages");
        const QDateTime at(QDate(2026, 5, 1), QTime(8, 7), Qt::UTC);
        const auto text = [at](const QString& said) {
            return MessageRecord{
                QStringLiteral("m000000000001"), {}, QStringLiteral("visitor"), said, {}, {}, {}, {}, at};
        };
        QTest::newRow("none") << QList<MessageRecord>{};
        QTest::newRow("quotes, backslashes, slashes")
            << QList{text(QStringLiteral(R"(say "hi" \ C:\dir\ </script> /)"))};
        QTest::newRow("control characters") << QList{text(QStringLiteral("a\nb\tc\rd\x01e\x1f\x7f\b\f"))};
        QTest::newRow("CJK, emoji, line separators")
            << QList{text(QStringLiteral("您好😀👍🏽\u2028\u2029\uFEFF\u00A0"))};
        QTest::newRow("empty") << QList{text({})};
        QTest::newRow("agent with attachment, then a plain one")
            << QList{MessageRecord{QStringLiteral("m000000000002"),
                                   {},
                                   QStringLiteral("agent"),
                                   {},
                                   QStringLiteral("小王 \"客服\""),
                                   QStringLiteral("服务 指南.pdf"),
                                   QStringLiteral("https://files.example/a?b=1&c=\"2\""),
                                   {},
                                   at},
                     text(QStringLiteral("ok"))};
        QTest::newRow("an attachment with an empty name")
            << QList{MessageRecord{QStringLiteral("m000000000003"),
                                   {},
                                   QStringLiteral("agent"),
                                   {},
                                   {},
                                   {},
                                   QStringLiteral("https://files.example/x"),
                                   {},
                                   at}};
    }

    void listingReadsBackAsItsValues() {
        QFETCH(QList<MessageRecord>, messages);
        const QByteArray bytes = listingBytes(messages);
        QJsonParseError error{};
        const QJsonDocument read = QJsonDocument::fromJson(bytes, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject expected{{QStringLiteral("items"), seatserver::itemsOf(messages)}};
        QCOMPARE(read.object(), expected);
        // Byte for byte what the values would write.
        QCOMPARE(bytes, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }
};

SEAT_TEST_MAIN_NO_GUI(ServerRecordsTest)
#include "tst_server_records.moc"
