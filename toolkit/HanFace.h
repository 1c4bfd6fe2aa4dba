#pragma once

#include <QFont>

namespace toolkit {

// The font with the face it falls back on for Han characters named right
// after its own. Every character is drawn from the same face as before (but
// Hangul, which then comes from that face too), yet a layout is several times
// faster: Qt 6.4 otherwise asks the font configuration, for each Han
// character, about every fallback face it has not loaded before it reaches
// that one, which is most of what a key costs a field holding thousands of
// characters. Where the font's own face draws Han, it is returned as it is.
QFont withHanFaceNamed(QFont font);

} // namespace toolkit
