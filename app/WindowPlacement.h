#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Where the window goes on a desktop: it fits the screen's available area,
// has a minimum size and keeps its frame across runs.
namespace WindowPlacement {

// The navigation bar's title between its buttons, a few rows and the input
// bar with a field wide enough to type in still work at this size.
inline constexpr QSize minimumSize{240, 400};

// The preferred size where it fits, else cut to the available area (each side
// on its own, so a short screen keeps the phone's width), centred in it. The
// minimum gives way only to a screen smaller still.
QRect fitted(QSize preferred, QSize minimum, const QRect& available);

// The settings key of the remembered frame.
QString settingsKey();

// Sizes and places a window that is about to be shown: the frame it had
// last time when one is remembered and still fits, else the fitted default.
void restore(QWidget& window);
// Remembers the window's frame for the next run.
void save(const QWidget& window);

} // namespace WindowPlacement
