/*
 * Puts a QLineEdit in front of Qt's accessibility interfaces and checks what a screen reader would
 * be told about it. Each test builds its own field, asks QAccessible for its interface and
 * compares the answers with slices of the field's text. The two data functions feed the test of
 * the same name: one crosses texts with boundary types, the other pins exact pieces. Offsets count
 * UTF-16 units, so an emoji spans several of them. ensureAccessibleRoles runs once, ahead of the
 * tests.
 */
#include "TestMain.h"

#include <QAccessible>
#include <QLineEdit>
#include <toolkit/Accessibility.h>

using namespace toolkit;
using namespace Qt::Literals::StringLiterals;

// Lets the enum travel through the test table: addColumn and QFETCH look its type up in the
// metatype system.
Q_DECLARE_METATYPE(QAccessible::TextBoundaryType)

// What a screen reader asks of a field: the text around every offset, the
// end of the text included, by every kind of piece. A query that never
// returns fails the suite by its time limit.
class FieldAccessibleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { ensureAccessibleRoles(); }
    void everyOffsetAnswers_data();
    void everyOffsetAnswers();
    void piecesAtTheEnd_data();
    void piecesAtTheEnd();
    void readsTheFieldsText();
};

void FieldAccessibleTest::everyOffsetAnswers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QAccessible::TextBoundaryType>("type");
    const QList<std::pair<const char*, QString>> texts{
        {"latin", u"hello world"_s},
        {"chinese with emoji", u"你好，世界 😀👍🏽 ok"_s},
        {"spaces around", u"  a  b  "_s},
        {"one letter", u"x"_s},
        {"empty", QString()},
    };
    const QList<std::pair<const char*, QAccessible::TextBoundaryType>> types{
        {"char", QAccessible::CharBoundary},           {"word", QAccessible::WordBoundary},
        {"sentence", QAccessible::SentenceBoundary},   {"line", QAccessible::LineBoundary},
        {"paragraph", QAccessible::ParagraphBoundary}, {"none", QAccessible::NoBoundary},
    };
    // Crosses the five texts with the six types, which gives 30 rows with names such as "latin,
    // word".
    for (const auto& [textName, text] : texts)
        for (const auto& [typeName, type] : types)
            QTest::addRow("%s, %s", textName, typeName) << text << type;
}

void FieldAccessibleTest::everyOffsetAnswers() {
    QFETCH(QString, text);
    QFETCH(QAccessible::TextBoundaryType, type);
    QLineEdit field;
    field.setText(text);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&field);
    QVERIFY(accessible);
    QAccessibleTextInterface* reading = accessible->textInterface();
    QVERIFY(reading);
    QCOMPARE(reading->characterCount(), text.size());
    // Runs one past the last unit, and also lands inside surrogate pairs: the 😀 takes two units,
    // so one offset falls in its middle and must still be answered.
    for (int offset = 0; offset <= text.size(); ++offset) {
        int start = -1;
        int end = -1;
        const QString at = reading->textAtOffset(offset, type, &start, &end);
        // The piece holds the offset, or, at the end, ends there.
        QVERIFY2(start >= 0 && start <= offset && end >= start && end <= text.size(),
                 qPrintable(QString::number(offset)));
        // An empty piece, or one that stops at the offset, passes only at the end. For "x", offset
        // 0 needs an end of 1, while offset 1 may get 0 to 1 or 1 to 1.
        QVERIFY(offset < end || offset == text.size());
        QCOMPARE(at, text.mid(start, end - start));
        const QString before = reading->textBeforeOffset(offset, type, &start, &end);
        QVERIFY(before.isEmpty() || (end <= offset && before == text.mid(start, end - start)));
        const QString after = reading->textAfterOffset(offset, type, &start, &end);
        QVERIFY(after.isEmpty() || (start >= offset && after == text.mid(start, end - start)));
    }
    // The caret's own offset, as readers ask for it.
    field.setCursorPosition(static_cast<int>(text.size()));
    // Fresh values, so that an answer which leaves end at -1 fails for any text that is not empty.
    // The caret stands at the end, so the piece for -2 must end there.
    int start = -1;
    int end = -1;
    reading->textAtOffset(-2, type, &start, &end);
    QVERIFY(end == text.size() || text.isEmpty());
}

void FieldAccessibleTest::piecesAtTheEnd_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QAccessible::TextBoundaryType>("type");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("expected");
    const QString hello = u"hello world"_s;
    // The text has 11 units, so offset 11 lies behind the last letter and still has to give the
    // word before it.
    QTest::newRow("word at the end") << hello << QAccessible::WordBoundary << 11 << u"world"_s;
    QTest::newRow("first word keeps its space") << hello << QAccessible::WordBoundary << 2 << u"hello "_s;
    QTest::newRow("no character at the end") << hello << QAccessible::CharBoundary << 11 << QString();
    QTest::newRow("line at the end") << hello << QAccessible::LineBoundary << 11 << hello;
    // The thumb and its skin tone take two units each, so the piece runs from 1 to 5 and the b
    // sits at 5.
    QTest::newRow("emoji is one character")
        << u"a👍🏽b"_s << QAccessible::CharBoundary << 1 << u"👍🏽"_s;
}

void FieldAccessibleTest::piecesAtTheEnd() {
    QFETCH(QString, text);
    QFETCH(QAccessible::TextBoundaryType, type);
    QFETCH(int, offset);
    QFETCH(QString, expected);
    QLineEdit field(text);
    QAccessibleTextInterface* reading = QAccessible::queryAccessibleInterface(&field)->textInterface();
    int start = -1;
    int end = -1;
    QCOMPARE(reading->textAtOffset(offset, type, &start, &end), expected);
}

void FieldAccessibleTest::readsTheFieldsText() {
    QLineEdit field(u"你好"_s);
    field.setAccessibleName(u"输入消息"_s);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&field);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Name), u"输入消息"_s);
    QCOMPARE(accessible->text(QAccessible::Value), u"你好"_s);
    QVERIFY(accessible->state().editable);
    QAccessibleEditableTextInterface* editing = accessible->editableTextInterface();
    QVERIFY(editing);
    // Offset 2 is the end of the two-character text, so this appends through the accessible
    // interface and the widget must follow.
    editing->insertText(2, u"！"_s);
    QCOMPARE(field.text(), u"你好！"_s);
    QAccessibleTextInterface* reading = accessible->textInterface();
    reading->setSelection(0, 0, 2);
    QCOMPARE(field.selectedText(), u"你好"_s);
    QCOMPARE(reading->selectionCount(), 1);
}

SEAT_TEST_MAIN(FieldAccessibleTest)
#include "tst_FieldAccessible.moc"
