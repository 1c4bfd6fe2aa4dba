#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

// What a person sees in a screenshot of the conversation window, in the
// window's own pixels: where things are and which screen is shown.
namespace e2e::screen {

constexpr int barHeight = 44;      // the navigation bar
constexpr int inputBarHeight = 56; // at the bottom

// The send button's and the field's centres.
QPoint sendButton(QSize window);
QPoint field(QSize window);
// The message list, between the status line and the input bar.
QRect table(QSize window);

// Within `tolerance` on each channel.
bool near(const QColor& a, const QColor& b, int tolerance = 6);
// How many pixels of `area` are near `color`.
int count(const QImage& image, const QRect& area, const QColor& color, int tolerance = 6);
// The smallest rectangle around the pixels of `area` near `color`.
QRect bounds(const QImage& image, const QRect& area, const QColor& color, int tolerance = 6);

// The conversation screen: a navigation bar on top, a white input bar below.
bool showsConversation(const QImage& image);
// An alert or sheet: the window is dimmed behind it.
bool showsBackdrop(const QImage& image);
// At least one agent bubble (white) in the list.
bool showsAgentBubble(const QImage& image);

} // namespace e2e::screen
