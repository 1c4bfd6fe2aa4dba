#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Where the window goes on a desktop: it fits the screen's available area
// with its frame (the title bar stays on screen, where the person can reach
// it), has a minimum size that gives way on small or scaled screens, and
// keeps its frame across runs.
namespace WindowPlacement {

// The navigation bar's title between its buttons, a few rows and the input
// bar with a field wide enough to type in still work at this size.
inline constexpr QSize minimumSize{240, 400};

// The preferred size where it fits, else cut to the available area (each side
// on its own, so a short screen keeps the phone's width), centred in it. The
// minimum gives way only to a screen smaller still.
QRect fitted(QSize preferred, QSize minimum, const QRect& available);

// A window's frame moved and cut to lie within the available area, the title
// bar first: what is cut goes from the bottom and the right. `margins` are
// the frame's around the contents; the result is the contents' rectangle.
QRect framed(const QRect& contents, const QMargins& margins, const QRect& available);

// The title bar's height left free while the frame is unknown: a window
// manager that draws one without saying so (server-side decorations on
// Wayland, where Qt's frame margins stay zero) still keeps it on screen.
inline constexpr int assumedTitleBar = 40;

// The frame to plan with: the window manager's when known (not zero), else
// a title bar of `assumedTitleBar` above the contents.
QMargins plannedFrame(const QMargins& known);

// The contents' rectangle of a window not shown yet: the frame, `margins`
// around the contents, fitted to the available area, never taller or wider.
QRect firstContents(QSize preferred, QSize minimum, const QMargins& margins, const QRect& available);

// The minimum size of the contents on a screen whose available area, less
// the frame, is `room`.
QSize minimumFor(QSize room);

// The settings key of the remembered frame.
QString settingsKey();

// Sizes and places a window that is about to be shown: the frame it had
// last time when one is remembered, else the fitted default. Once the window
// manager has framed it, the frame is brought within the available area.
void restore(QWidget& window);
// Remembers the window's frame for the next run.
void save(const QWidget& window);

} // namespace WindowPlacement
