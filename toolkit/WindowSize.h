#pragma once

#include <QSize>

namespace toolkit {

// The phone-shaped window the screens are laid out for: a window starts at
// this size where it fits, and a layout without a width yet assumes its width.
inline constexpr QSize defaultWindowSize{390, 844};

} // namespace toolkit
