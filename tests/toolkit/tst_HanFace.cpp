// A field's font that names the face Han characters fall back on still draws
// every character from the face it was drawn from before.
#include "TestMain.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <toolkit/HanFace.h>
#include <toolkit/Style.h>

namespace {

// The faces a text is drawn from in a font, in the order the runs come.
QStringList facesOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns())
        faces.append(run.rawFont().familyName());
    return faces;
}

} // namespace

class TestHanFace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyCharacterFromTheSameFace_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("Han") << QStringLiteral("好");
        QTest::newRow("Latin") << QStringLiteral("a");
        QTest::newRow("digit") << QStringLiteral("1");
        QTest::newRow("CJK punctuation") << QStringLiteral("，");
        QTest::newRow("full-width letter") << QStringLiteral("ａ");
        QTest::newRow("arrow") << QStringLiteral("→");
        QTest::newRow("circled digit") << QStringLiteral("①");
        QTest::newRow("emoji") << QStringLiteral("😀");
        QTest::newRow("Cyrillic") << QStringLiteral("ж");
        QTest::newRow("Greek") << QStringLiteral("λ");
        QTest::newRow("Arabic") << QStringLiteral("ب");
    }
    void everyCharacterFromTheSameFace() {
        QFETCH(QString, text);
        const QFont plain = toolkit::systemFont(15);
        const QFont named = toolkit::withHanFaceNamed(plain);
        QCOMPARE(facesOf(text, named), facesOf(text, plain));
        QCOMPARE(named.pixelSize(), plain.pixelSize());
        QCOMPARE(named.weight(), plain.weight());
    }

    // A font whose own face draws Han needs nothing named.
    void aFaceThatDrawsHanIsLeftAlone() {
        QFont han = toolkit::systemFont(15);
        han.setFamilies({facesOf(QStringLiteral("好"), han).value(0)});
        QCOMPARE(toolkit::withHanFaceNamed(han).families(), han.families());
    }
};

SEAT_TEST_MAIN(TestHanFace)
#include "tst_HanFace.moc"
