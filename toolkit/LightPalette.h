#pragma once

#include <QPalette>

namespace toolkit {

// Every role of every colour group, for the app's own windows: the screens
// draw fixed light backgrounds (the root's grey-blue, the white input bar,
// the bars and sheets), so a text that took a dark platform palette's light
// colour would vanish on them. Set explicitly (on the application or a
// window), every role wins over the platform's palette and a later change of it.
QPalette lightPalette();

} // namespace toolkit
