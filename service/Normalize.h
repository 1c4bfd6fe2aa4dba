#pragma once

#include <QString>

namespace ChatAPI {

// The one canonical form of a seat code: outer white space trimmed, full
// lower-case mapping (no locale), and only the user-perceived characters whose
// first code point is a letter or a number kept, whole. May be empty.
QString normalize(const QString& text);

// The text without the white space that a seat code loses at both ends: Zs,
// TAB, LF..CR, NEL, LS and PS. The seat list trims its names with it too.
QString trimmedOfSpace(const QString& text);

} // namespace ChatAPI
