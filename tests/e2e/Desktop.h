#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace e2e {

// Runs a program to its end, bounded in time. Its standard output, or
// nothing when it failed, timed out or could not start.
std::optional<QByteArray>
run(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
    const QByteArray& input = {});

// Asks a process to end, then makes it.
void stop(QProcess& process);

// Calls `done` every few milliseconds until it holds or the time is up: the
// suite waits for what a person would see, never for a fixed while.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A private X display on Xvfb, and the hands of a person in front of it:
// keys and the mouse go through XTest (xdotool), what is on screen is read
// back as pixels, the clipboard through xclip.
class Desktop {
public:
    Desktop() = default;
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Starts Xvfb on a free display of the given size, and a window manager
    // (openbox: frames with title bars, _NET_FRAME_EXTENTS) when asked;
    // false when either did not start.
    bool start(QSize screen, bool windowManager = false);
    QString display() const { return display_; }
    // The environment of a program shown on this display.
    QProcessEnvironment environment() const;

    // The visible top-level window of a process, once it is mapped.
    std::optional<QString> windowOf(qint64 pid,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The window's frame in screen pixels.
    std::optional<QRect> geometry(const QString& window) const;
    // The window's frame as the window manager draws it, title bar included:
    // the contents' absolute rectangle grown by _NET_FRAME_EXTENTS.
    std::optional<QRect> frame(const QString& window) const;
    // The minimum size the window asks of the window manager.
    std::optional<QSize> minimumSize(const QString& window) const;
    // The title a task bar shows (_NET_WM_NAME).
    QString title(const QString& window) const;
    // Gives the window the keyboard focus, as a window manager does on a click.
    bool focus(const QString& window) const;
    // Asks the window to close, as a window manager's close button does.
    bool close(const QString& window) const;
    // The window as it is drawn now.
    QImage grab(const QString& window) const;

    // Keys by X keysym name ("space", "Return", "ctrl+v"), one after another.
    bool keys(const QStringList& names) const;
    // Types text key by key.
    bool type(const QString& text) const;
    // A left click at a point of the window.
    bool click(const QString& window, QPoint at) const;
    // Presses the left button at `from`, moves to `to` and releases there.
    bool drag(const QString& window, QPoint from, QPoint to) const;
    // Wheel steps over a point of the window: negative up, positive down.
    bool wheel(const QString& window, QPoint at, int steps) const;

    bool setClipboard(const QString& text) const;
    std::optional<QString> clipboard() const;

private:
    bool xdotool(const QStringList& arguments) const;

    QProcess xvfb_;
    QProcess windowManager_;
    QString display_;
};

} // namespace e2e
