/*
 * Turns window sizes into points to click and areas to search, and judges from a few pixels which
 * screen a grab shows. The layout functions take the input bar from the bottom edge, so they hold
 * for different window sizes; the colour checks all rest on near().
 */
#include "Screen.h"

#include <cstdlib>

namespace e2e::screen {

namespace {

const QColor navigationBar(249, 249, 249);

} // namespace

QPoint sendButton(QSize window) {
    return {window.width() - 12 - 28, window.height() - inputBarHeight / 2};
}

QPoint field(QSize window) {
    return {12 + 40, window.height() - inputBarHeight / 2};
}

// For a 400x600 window the top is 68 and the height 600 - 56 - 68 = 476, so the last row is 543.
QRect table(QSize window) {
    // The status line is about 16 pixels under the bar.
    const int top = barHeight + 24;
    return QRect(0, top, window.width(), window.height() - inputBarHeight - top);
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int count(const QImage& image, const QRect& area, const QColor& color, int tolerance) {
    int found = 0;
    // Clipping keeps pixelColor() inside the image; a null image leaves nothing to scan and counts
    // 0. bottom() and right() are inclusive, hence <= in the loops.
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance))
                ++found;
    return found;
}

QRect bounds(const QImage& image, const QRect& area, const QColor& color, int tolerance) {
    // A null rectangle united with a pixel becomes that pixel, and it stays null when nothing
    // matches.
    QRect box;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance))
                box |= QRect(x, y, 1, 1);
    return box;
}

bool showsConversation(const QImage& image) {
    if (image.isNull())
        return false;
    const int bottom = image.height() - 4;
    // The tolerance of 6 accepts 243 to 255 per channel, so a dimmed bar fails here.
    return near(image.pixelColor(image.width() / 2, 4), navigationBar) &&
           near(image.pixelColor(4, bottom), Qt::white) &&
           near(image.pixelColor(image.width() - 4, bottom), Qt::white);
}

bool showsBackdrop(const QImage& image) {
    // The bar's near-white goes to about 150 under the dimming.
    return !image.isNull() && image.pixelColor(image.width() / 2, 4).red() < 200;
}

bool showsAgentBubble(const QImage& image) {
    // Exact white, since the default tolerance would also count a grey of 249.
    return !image.isNull() && count(image, table(image.size()), Qt::white, 0) > 400;
}

} // namespace e2e::screen
