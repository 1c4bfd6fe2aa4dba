// The find bar's index: what a query finds in the message texts, and how the
// index follows rows added and replaced. No widget.
#include "TestMain.h"

#include <screens/FindIndex.h>
#include <vector>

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

// Each hit as "row:found text".
QStringList describe(const QList<FindIndex::Hit>& hits, const QStringList& texts) {
    QStringList out;
    for (const FindIndex::Hit& hit : hits)
        out << u"%1:%2"_s.arg(hit.row).arg(texts.at(hit.row).mid(hit.start, hit.length));
    return out;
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
        QTest::newRow("emoji beyond the BMP")
            << QStringList{u"好😀的"_s, u"😀"_s} << u"😀"_s << QStringList{u"0:😀"_s, u"1:😀"_s};
    }
    void finds() {
        QFETCH(QStringList, texts);
        QFETCH(QString, query);
        QFETCH(QStringList, hits);
        FindIndex index;
        Rows{texts}.indexInto(index);
        QCOMPARE(describe(index.find(query), texts), hits);
    }

    void followsAddedAndReplacedRows() {
        FindIndex index;
        Rows rows{{u"第一条 ok"_s, u"第二条"_s}};
        rows.indexInto(index);
        QCOMPARE(describe(index.find(u"OK"_s), rows.texts), QStringList{u"0:ok"_s});
        // New rows behind: found as well.
        rows.texts << u"第三条 OK"_s;
        rows.indexInto(index);
        QCOMPARE(index.rows(), 3);
        QCOMPARE(describe(index.find(u"ok"_s), rows.texts), (QStringList{u"0:ok"_s, u"2:OK"_s}));
        // A reload that changed a row in the middle: the old text is gone.
        rows.texts[0] = u"第一条"_s;
        rows.texts[1] = u"改过 ok"_s;
        rows.indexInto(index);
        QCOMPARE(describe(index.find(u"ok"_s), rows.texts), (QStringList{u"1:ok"_s, u"2:OK"_s}));
        // A new session: fewer rows.
        rows.texts = {u"新会话"_s};
        rows.indexInto(index);
        QCOMPARE(index.find(u"ok"_s), QList<FindIndex::Hit>{});
        QCOMPARE(index.rows(), 1);
    }
};

SEAT_TEST_MAIN_NO_GUI(FindIndexTest)
#include "tst_findindex.moc"
