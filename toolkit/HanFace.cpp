#include "toolkit/HanFace.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

namespace toolkit {

QFont withHanFaceNamed(QFont font) {
    // Asked of the text engine itself: which face it draws a Han character from.
    QTextLayout probe(QStringLiteral("中"), font);
    probe.beginLayout();
    probe.createLine();
    probe.endLayout();
    const QList<QGlyphRun> runs = probe.glyphRuns();
    if (runs.isEmpty())
        return font;
    const QString han = runs.first().rawFont().familyName();
    // The face the font's family resolves to: an alias such as "Sans Serif"
    // in a list of families would be skipped, and Han's face would draw all.
    const QString own = QFontInfo(font).family();
    if (han.isEmpty() || han == own)
        return font;
    font.setFamilies({own, han});
    return font;
}

} // namespace toolkit
