/*
 * Brings a window to the front with the token that permits it, and picks that token out of the
 * start's environment. comeForward() first makes the window visible, then passes the token on in
 * the way the running platform expects: through an environment variable around activateWindow() on
 * Wayland, through X11Startup on xcb.
 */
#include "WindowActivation.h"

#include "X11Startup.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>

namespace WindowActivation {

namespace {

const char* const waylandVariable = "XDG_ACTIVATION_TOKEN";
const char* const x11Variable = "DESKTOP_STARTUP_ID";

} // namespace

void comeForward(QWidget& window, const QByteArray& activationToken) {
    window.show();
    // Only the minimised bit is cleared, so a maximised or full-screen window comes back in that
    // state.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.raise();
    const bool wayland = QGuiApplication::platformName() == QStringLiteral("wayland");
    if (wayland && !activationToken.isEmpty())
        qputenv(waylandVariable, activationToken);
    window.activateWindow();
    // Qt takes it out once used; whatever it did not use goes too, so that
    // no program started later inherits it.
    if (wayland && !activationToken.isEmpty())
        qunsetenv(waylandVariable);
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        X11Startup::complete(window, activationToken);
}

LaunchTokens LaunchTokens::fromEnvironment() {
    return {qgetenv(waylandVariable), qgetenv(x11Variable)};
}

QByteArray LaunchTokens::forPlatform(const QString& platformName) const {
    if (platformName == QStringLiteral("wayland"))
        return wayland;
    if (platformName == QStringLiteral("xcb"))
        return x11;
    return {};
}

} // namespace WindowActivation
