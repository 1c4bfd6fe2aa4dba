#pragma once

#include "toolkit/EmojiSpans.h"

#include <QList>
#include <QSize>
#include <QTextLayout>
#include <memory>

class QFont;
class QTextOption;

namespace toolkit {

// A plain text laid out in lines: the layout that draws it, and the room it
// takes (the widest line and the lines' height); no layout for an empty text.
struct TextLines {
    std::unique_ptr<QTextLayout> layout;
    QSize size;
};

// Lays `text` out as plain text in lines of `width`, broken as `option` says:
// its line breaks become the layout's own, one character for one, so that
// positions in the layout are positions in the text, and its `emoji` are
// drawn from the colour emoji font, over `formats`. Nothing in the text is
// ever read as markup.
TextLines layOutText(const QString& text, const QFont& font, const QTextOption& option, int width,
                     const QList<EmojiSpan>& emoji, QList<QTextLayout::FormatRange> formats = {});

} // namespace toolkit
