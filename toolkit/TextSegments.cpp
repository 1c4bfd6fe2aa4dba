#include "toolkit/TextSegments.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace toolkit {

namespace {

using Starts = QList<int>;

// Where the pieces of `type` start, 0 first, then the text's length as the
// end of the last piece. Each loop ends at the text's end: a finder moved past
// its last boundary answers -1, which a loop must not read as a position.
Starts segmentStarts(const QString& text, QAccessible::TextBoundaryType type) {
    const int length = static_cast<int>(text.size());
    Starts starts{0};
    const auto finderType = [type] {
        switch (type) {
        case QAccessible::CharBoundary:
            return std::optional(QTextBoundaryFinder::Grapheme);
        case QAccessible::WordBoundary:
            return std::optional(QTextBoundaryFinder::Word);
        case QAccessible::SentenceBoundary:
            return std::optional(QTextBoundaryFinder::Sentence);
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary:
        case QAccessible::NoBoundary:
            break;
        }
        return std::optional<QTextBoundaryFinder::BoundaryType>();
    }();
    if (finderType && length > 0) {
        QTextBoundaryFinder finder(*finderType, text);
        for (qsizetype at = finder.toNextBoundary(); at > 0 && at < length; at = finder.toNextBoundary()) {
            // A word starts where a word does; the spaces after one belong to it.
            if (type == QAccessible::WordBoundary &&
                !(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
                continue;
            starts.append(static_cast<int>(at));
        }
    }
    if (length > 0)
        starts.append(length);
    return starts;
}

// The index in `starts` of the piece holding `offset`; the end of the text
// belongs to the last piece.
std::optional<qsizetype> pieceAt(const Starts& starts, const QString& text, int offset) {
    if (offset < 0 || offset > text.size() || starts.size() < 2)
        return std::nullopt;
    const auto after = std::upper_bound(starts.begin(), starts.end() - 1, offset);
    return std::distance(starts.begin(), after) - 1;
}

TextSegment piece(const Starts& starts, qsizetype index) {
    return {starts.at(index), starts.at(index + 1)};
}

} // namespace

std::optional<TextSegment> segmentAt(const QString& text, int offset, QAccessible::TextBoundaryType type) {
    if (offset < 0 || offset > text.size())
        return std::nullopt;
    // A character at the end is no character.
    if (type == QAccessible::CharBoundary && offset == text.size())
        return TextSegment{offset, offset};
    const Starts starts = segmentStarts(text, type);
    const auto index = pieceAt(starts, text, offset);
    if (!index)
        return TextSegment{0, 0}; // an empty text
    return piece(starts, *index);
}

std::optional<TextSegment> segmentBefore(const QString& text, int offset,
                                         QAccessible::TextBoundaryType type) {
    const Starts starts = segmentStarts(text, type);
    if (type == QAccessible::CharBoundary && offset == text.size() && starts.size() >= 2)
        return piece(starts, starts.size() - 2);
    const auto index = pieceAt(starts, text, offset);
    if (!index || *index == 0)
        return std::nullopt;
    return piece(starts, *index - 1);
}

std::optional<TextSegment> segmentAfter(const QString& text, int offset, QAccessible::TextBoundaryType type) {
    const Starts starts = segmentStarts(text, type);
    const auto index = pieceAt(starts, text, offset);
    if (!index || *index + 2 >= starts.size())
        return std::nullopt;
    return piece(starts, *index + 1);
}

} // namespace toolkit
