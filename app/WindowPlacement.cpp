#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <service/Preferences.h>
#include <toolkit/WindowSize.h>

namespace WindowPlacement {

namespace {

QRect availableArea(const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), toolkit::defaultWindowSize);
}

} // namespace

QRect fitted(QSize preferred, QSize minimum, const QRect& available) {
    const QSize room = available.size();
    const QSize floor = minimum.boundedTo(room);
    const QSize size = preferred.boundedTo(room).expandedTo(floor);
    const QPoint topLeft(available.left() + (room.width() - size.width()) / 2,
                         available.top() + (room.height() - size.height()) / 2);
    return QRect(topLeft, size);
}

QString settingsKey() {
    return QStringLiteral("seat8426.window_geometry");
}

void restore(QWidget& window) {
    const QRect available = availableArea(window);
    window.setMinimumSize(minimumSize.boundedTo(available.size()));
    window.setGeometry(fitted(toolkit::defaultWindowSize, minimumSize, available));
    const QByteArray remembered = ChatAPI::preferences().value(settingsKey()).toByteArray();
    // Qt moves a remembered frame back onto a screen that has shrunk or gone.
    if (remembered.isEmpty() || !window.restoreGeometry(remembered))
        return;
    const QRect current = availableArea(window);
    if (!current.contains(window.geometry()))
        window.setGeometry(fitted(window.size(), minimumSize, current));
}

void save(const QWidget& window) {
    auto settings = ChatAPI::preferences();
    settings.setValue(settingsKey(), window.saveGeometry());
}

} // namespace WindowPlacement
