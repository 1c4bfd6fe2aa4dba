// Message times in the wire form: the local "HH:mm", right on both sides of
// a zone's offset change, with the offset asked for once per quarter hour.
#include <CoreTestMain.h>
#include <QDateTime>
#include <QTest>
#include <ctime>
#include <server/Records.h>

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
};

SEAT_TEST_MAIN_NO_GUI(ServerRecordsTest)
#include "tst_server_records.moc"
