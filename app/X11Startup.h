#pragma once

#include <QByteArray>
#include <optional>

class QWidget;

// Freedesktop startup notification on X11, for a window that is already
// shown when a launch's startup id reaches it (Qt's xcb plugin completes only
// the id of its own start, when its first window maps): the id goes on the
// window as _NET_STARTUP_ID, the window asks to be activated at the time the
// id carries, and the launch is declared complete ("remove"), so that the
// launcher's busy cursor ends.
namespace X11Startup {

// The time in a startup id's "_TIME" suffix, which says when the person
// launched; none without one.
std::optional<quint32> launchTime(const QByteArray& startupId);

// The "remove" message of a startup id, NUL-terminated, as it goes in
// _NET_STARTUP_INFO client messages.
QByteArray removeMessage(const QByteArray& startupId);

// Does all of the above for the window; nothing off X11.
void complete(QWidget& window, const QByteArray& startupId);

} // namespace X11Startup
