#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace e2e {

// A private headless sway, and the hands of a person in front of it: the
// clipboard through wl-copy, keys through wtype, and which window has the
// focus through sway's IPC. sway refuses to run as root, so under root it
// runs as nobody, with a runtime directory of its own (mode 0700, nobody's);
// root's programs still reach its sockets. A virtual keyboard stays on the
// seat the whole time, as a person's does: without one the seat has no
// keyboard until each wtype brings its own, and the first keys are lost.
class WaylandDesktop {
public:
    WaylandDesktop() = default;
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // False with the reason when sway cannot run here at all.
    bool start(QString* reason);

    // The environment of a Wayland client of this compositor.
    QProcessEnvironment environment() const;

    // The process id of the window that has the focus, if one has.
    std::optional<qint64> focusedPid() const;
    // Whether a process has a window on the compositor.
    bool hasWindow(qint64 pid) const;

    bool setClipboard(const QString& text) const;
    // Types text, then presses Return, into the focused window.
    bool typeLine(const QString& text) const;

private:
    QTemporaryDir dir_;
    QProcess sway_;
    QProcess keyboard_;
    QString display_;
    QString ipc_;
};

} // namespace e2e
