#pragma once

#include <QByteArray>

class QWidget;

// Brings the window forward: shown, not minimised, raised and activated.
//
// A compositor or window manager that prevents focus stealing lets a window
// come forward only with the token that the launcher, or the notification
// that was clicked, handed over. On Wayland, Qt's xdg-shell takes the token
// from XDG_ACTIVATION_TOKEN when it is asked to activate a window, so the
// token is put there for the one call (empty: none, Qt asks for its own).
// On X11 the token is a startup id, which X11Startup completes.
namespace WindowActivation {

void comeForward(QWidget& window, const QByteArray& activationToken);

// The activation token of this start, read from the environment before the
// platform plugin takes it out (the xcb plugin clears DESKTOP_STARTUP_ID):
// XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11.
struct LaunchTokens {
    QByteArray wayland;
    QByteArray x11;

    static LaunchTokens fromEnvironment();
    // The one of the platform that the application runs on.
    QByteArray forPlatform(const QString& platformName) const;
};

} // namespace WindowActivation
