#pragma once

#include <QAccessible>
#include <QString>
#include <optional>

namespace toolkit {

// A stretch of a text, as offsets in UTF-16 units: [start, end).
struct TextSegment {
    int start = 0;
    int end = 0;
    bool operator==(const TextSegment&) const = default;
};

// The pieces a screen reader reads a one-line text by: characters as a
// person sees them (grapheme clusters), words with the spaces after them,
// sentences; a line, a paragraph or no boundary is the whole text. Every
// offset from 0 to the length answers, the end included: there a character
// is empty and a word or sentence is the last one. Offsets outside the text
// answer nothing.
std::optional<TextSegment> segmentAt(const QString& text, int offset, QAccessible::TextBoundaryType type);
// The piece that ends where the one at `offset` starts, and the one that
// starts where it ends.
std::optional<TextSegment> segmentBefore(const QString& text, int offset, QAccessible::TextBoundaryType type);
std::optional<TextSegment> segmentAfter(const QString& text, int offset, QAccessible::TextBoundaryType type);

} // namespace toolkit
