// The find bar's index: what a query finds in the message texts, and how the
// index follows rows added and replaced. No widget.
#include "TestMain.h"

#include <limits>
#include <screens/FindIndex.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The texts as rows, each keyed by its content.
struct Rows {
    QStringList texts;
    void indexInto(FindIndex& index) const {
        index.update(
            texts.size(), [this](int row) { return QStringView(texts.at(row)); },
            [this](int row) { return qHash(texts.at(row)); });
    }
};

// Each hit as "row:found text", stepped through from the first. Stepping
// back from the last must meet the same hits, and a survey count them all.
QStringList describe(const FindIndex& index, const QString& query, const QStringList& texts) {
    const QString needle = index.needle(query);
    const auto text = [&texts](const FindIndex::Hit& hit) {
        return u"%1:%2"_s.arg(hit.row).arg(texts.at(hit.row).mid(hit.start, hit.length));
    };
    QStringList forward;
    for (auto hit = index.next(needle); hit; hit = index.next(needle, hit))
        forward << text(*hit);
    QStringList backward;
    for (auto hit = index.previous(needle); hit; hit = index.previous(needle, hit))
        backward.prepend(text(*hit));
    if (backward != forward)
        return QStringList{u"backward:"_s} + backward;
    if (const qsizetype total = index.survey(needle, 0, 0).total; total != forward.size())
        return {u"survey counts %1"_s.arg(total)};
    return forward;
}

} // namespace

class FindIndexTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void finds_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("hits");

        const QStringList widths{u"订单 ABC1"_s, u"ａｂｃ１ 到了"_s, u"abc1abc1"_s, u"无关"_s};
        QTest::newRow("lower case, half width")
            << widths << u"abc1"_s << QStringList{u"0:ABC1"_s, u"1:ａｂｃ１"_s, u"2:abc1"_s, u"2:abc1"_s};
        QTest::newRow("full width finds half width")
            << widths << u"ＡＢＣ１"_s << QStringList{u"0:ABC1"_s, u"1:ａｂｃ１"_s, u"2:abc1"_s, u"2:abc1"_s};
        QTest::newRow("half-width katakana and the wide space")
            << QStringList{u"ｶﾀｶﾅ　です"_s, u"カタカナ です"_s} << u"カタカナ "_s
            << QStringList{u"0:ｶﾀｶﾅ　"_s, u"1:カタカナ "_s};
        QTest::newRow("Greek and Cyrillic cases")
            << QStringList{u"ΣΟΦΙΑ и Москва"_s} << u"σοφια и МОСКВА"_s << QStringList{u"0:ΣΟΦΙΑ и Москва"_s};
        QTest::newRow("not across two messages") << QStringList{u"ab"_s, u"c1"_s} << u"bc"_s << QStringList{};
        QTest::newRow("nothing asked") << widths << QString() << QStringList{};
        QTest::newRow("hits never overlap") << QStringList{u"aaaa"_s, u"xaaa"_s, u"a"_s} << u"aa"_s
                                            << QStringList{u"0:aa"_s, u"0:aa"_s, u"1:aa"_s};
        QTest::newRow("a letter in every row, twice")
            << QStringList{u"tt"_s, u"at t"_s, u"T"_s} << u"t"_s
            << QStringList{u"0:t"_s, u"0:t"_s, u"1:t"_s, u"1:t"_s, u"2:T"_s};
        QTest::newRow("emoji beyond the BMP")
            << QStringList{u"好😀的"_s, u"😀"_s} << u"😀"_s << QStringList{u"0:😀"_s, u"1:😀"_s};
    }
    void finds() {
        QFETCH(QStringList, texts);
        QFETCH(QString, query);
        QFETCH(QStringList, hits);
        FindIndex index;
        Rows{texts}.indexInto(index);
        QCOMPARE(describe(index, query, texts), hits);
    }

    // Where the bar starts: the last hit at or before a place (the bottom of
    // the list, or the hit shown), and how many hits come before it.
    void surveys_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<QString>("last"); // "row:start", or empty
        QTest::addColumn<qsizetype>("rank");
        const qsizetype end = std::numeric_limits<qsizetype>::max();
        QTest::newRow("a hit itself") << 1 << qsizetype(2) << u"1:2"_s << qsizetype(1);
        QTest::newRow("between two hits of a row") << 1 << qsizetype(4) << u"1:2"_s << qsizetype(1);
        QTest::newRow("the end of a row without hits") << 2 << end << u"1:5"_s << qsizetype(2);
        QTest::newRow("the first place of all") << 0 << qsizetype(0) << u"0:0"_s << qsizetype(0);
        QTest::newRow("the end of the last row") << 3 << end << u"3:0"_s << qsizetype(3);
        QTest::newRow("no row: before every hit") << -1 << end << QString() << qsizetype(-1);
    }
    void surveys() {
        QFETCH(int, row);
        QFETCH(qsizetype, start);
        QFETCH(QString, last);
        QFETCH(qsizetype, rank);
        FindIndex index;
        Rows{{u"ok a"_s, u"b ok ok"_s, u"c"_s, u"OK"_s}}.indexInto(index);
        const FindIndex::Survey survey = index.survey(index.needle(u"ok"_s), row, start);
        QCOMPARE(survey.total, 4);
        QCOMPARE(survey.last ? u"%1:%2"_s.arg(survey.last->row).arg(survey.last->start) : QString(), last);
        QCOMPARE(survey.lastRank, rank);
    }

    void followsAddedAndReplacedRows() {
        FindIndex index;
        Rows rows{{u"第一条 ok"_s, u"第二条"_s}};
        rows.indexInto(index);
        QCOMPARE(describe(index, u"OK"_s, rows.texts), QStringList{u"0:ok"_s});
        // New rows behind: found as well.
        rows.texts << u"第三条 OK"_s;
        rows.indexInto(index);
        QCOMPARE(index.rows(), 3);
        QCOMPARE(describe(index, u"ok"_s, rows.texts), (QStringList{u"0:ok"_s, u"2:OK"_s}));
        // A reload that changed a row in the middle: the old text is gone.
        rows.texts[0] = u"第一条"_s;
        rows.texts[1] = u"改过 ok"_s;
        rows.indexInto(index);
        QCOMPARE(describe(index, u"ok"_s, rows.texts), (QStringList{u"1:ok"_s, u"2:OK"_s}));
        // A new session: fewer rows.
        rows.texts = {u"新会话"_s};
        rows.indexInto(index);
        QCOMPARE(describe(index, u"ok"_s, rows.texts), QStringList{});
        QCOMPARE(index.rows(), 1);
    }

    // A long history is folded a slice at a time; what is folded is found.
    void foldsInSlices() {
        FindIndex index;
        const Rows rows{{u"ok 1"_s, u"ok 2"_s, u"ok 3"_s}};
        const auto slice = [&] {
            return index.update(
                rows.texts.size(), [&rows](int row) { return QStringView(rows.texts.at(row)); },
                [&rows](int row) { return qHash(rows.texts.at(row)); }, 2);
        };
        QVERIFY(!slice());
        QCOMPARE(index.rows(), 2);
        QCOMPARE(describe(index, u"ok"_s, rows.texts), (QStringList{u"0:ok"_s, u"1:ok"_s}));
        QVERIFY(slice());
        QCOMPARE(describe(index, u"ok"_s, rows.texts), (QStringList{u"0:ok"_s, u"1:ok"_s, u"2:ok"_s}));
    }
};

SEAT_TEST_MAIN_NO_GUI(FindIndexTest)
#include "tst_findindex.moc"
