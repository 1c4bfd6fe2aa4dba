#pragma once

#include <QString>

namespace seatserver {

// The canonical form of a seat code, the same one visitors' clients send:
// trimmed of white space, fully lower-cased (locale-independent), and reduced to
// the grapheme clusters whose first code point is Alphabetic or numeric.
QString normalizeSeatCode(const QString& code);

} // namespace seatserver
