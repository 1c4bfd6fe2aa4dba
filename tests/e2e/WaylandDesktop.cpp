/*
 * Brings up a headless sway in a temporary directory and drives it through command-line tools.
 * start lays out the directories, launches sway, waits for its two sockets and then attaches a
 * lasting virtual keyboard. The socket paths it finds go into environment(), which the queries,
 * the clipboard and the typing hand to swaymsg, wl-copy and wtype, so these work only after start
 * has succeeded.
 */
#include "WaylandDesktop.h"

#include "Desktop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

using namespace std::chrono_literals;

namespace {

// nobody and nogroup on Debian.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// One output, and a window that asks with a token is given the focus.
const QByteArray config = "output HEADLESS-1 resolution 1280x720\n"
                          "focus_on_window_activation focus\n";

// The first entry of a folder that matches and is not a lock file.
QString socketIn(const QString& folder, const QString& pattern) {
    // Qt lists sockets under QDir::System, so QDir::Files alone would miss them. Beside the socket
    // wayland-1 lies wayland-1.lock, which the same pattern matches.
    for (const QString& name : QDir(folder).entryList({pattern}, QDir::System | QDir::Files)) {
        if (!name.endsWith(QStringLiteral(".lock")))
            return QDir(folder).filePath(name);
    }
    return {};
}

// Visits every window in sway's tree until `found` says stop.
bool anyWindow(const QJsonObject& node, const std::function<bool(const QJsonObject&)>& found) {
    // Outputs, workspaces and plain containers carry no pid in sway's tree; they are not offered
    // to `found`, but their children are still searched.
    if (node.contains(QStringLiteral("pid")) && found(node))
        return true;
    for (const char* list : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QString::fromLatin1(list)).toArray())
            if (anyWindow(child.toObject(), found))
                return true;
    }
    return false;
}

} // namespace

// The keyboard process is a client of sway, so it ends before the compositor it is connected to.
WaylandDesktop::~WaylandDesktop() {
    stop(keyboard_);
    stop(sway_);
}

bool WaylandDesktop::start(QString* reason) {
    QString missing;
    // Collects every missing program before giving up, so that one run names them all, as in "not
    // installed: sway wtype".
    for (const char* program : {"sway", "swaymsg", "wl-copy", "wtype"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing += u' ' + QString::fromLatin1(program);
    const bool root = ::geteuid() == 0;
    if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        missing += QStringLiteral(" setpriv");
    if (!missing.isEmpty()) {
        *reason = QStringLiteral("not installed:") + missing;
        return false;
    }
    if (!dir_.isValid()) {
        *reason = QStringLiteral("no temporary directory");
        return false;
    }
    // nobody passes through the folder to its own runtime directory and reads the configuration.
    const QDir base(dir_.path());
    const QString runtime = base.filePath(QStringLiteral("runtime"));
    const QString configPath = base.filePath(QStringLiteral("sway.config"));
    QFile configFile(configPath);
    // QTemporaryDir makes a folder for its owner alone. 0711 lets nobody pass through without
    // listing it, while the runtime directory inside is 0700 and, under root, handed to nobody.
    // The chain stops at the first step that fails.
    if (::chmod(QFile::encodeName(base.path()).constData(), 0711) != 0 || !base.mkpath(runtime) ||
        ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0 ||
        (root && ::chown(QFile::encodeName(runtime).constData(), nobody, nogroup) != 0) ||
        !configFile.open(QIODevice::WriteOnly) || configFile.write(config) != config.size()) {
        *reason = QStringLiteral("could not lay out the compositor's directories");
        return false;
    }
    // Closing flushes the text to disk before sway reads it.
    configFile.close();
    QFile::setPermissions(configPath,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    // Starts empty rather than from the system's environment, so a surrounding DISPLAY or
    // WAYLAND_DISPLAY does not reach sway. PATH is copied because setpriv has to find sway by
    // name.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"),
                       QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("HOME"), runtime);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // No screen, no input devices and no GPU are needed: wlroots runs headless, accepts having no
    // libinput device and renders in software with pixman.
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    sway_.setProcessEnvironment(environment);
    const QString log = base.filePath(QStringLiteral("sway.log"));
    // The log is opened before setpriv changes the user, so nobody needs no right to write in the
    // base folder.
    sway_.setStandardOutputFile(log);
    sway_.setStandardErrorFile(log);
    const QStringList swayCommand{QStringLiteral("sway"), QStringLiteral("-c"), configPath};
    // setpriv replaces itself with sway once it has dropped to nobody, so sway_ still follows, and
    // stops, the compositor itself.
    if (root)
        sway_.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=%1").arg(nobody),
                                QStringLiteral("--regid=%1").arg(nogroup), QStringLiteral("--clear-groups")} +
                        swayCommand);
    else
        sway_.start(swayCommand.first(), swayCommand.mid(1));
    // A started process is not yet a usable one: clients need the Wayland socket and swaymsg the
    // IPC socket. The wait also ends when sway exits, so a failed start is reported without using
    // up the time limit.
    const bool ready =
        sway_.waitForStarted(10000) && waitUntil([&] {
            display_ = socketIn(runtime, QStringLiteral("wayland-*"));
            ipc_ = socketIn(runtime, QStringLiteral("sway-ipc.*.sock"));
            return (!display_.isEmpty() && !ipc_.isEmpty()) || sway_.state() == QProcess::NotRunning;
        });
    // `ready` is also true when the wait ended because sway exited, so the state is asked again.
    // The reason then carries the last 600 bytes of the log.
    if (!ready || sway_.state() == QProcess::NotRunning) {
        QFile said(log);
        said.open(QIODevice::ReadOnly);
        *reason = QStringLiteral("sway did not start: ") + QString::fromLocal8Bit(said.readAll().right(600));
        return false;
    }
    // A keyboard that does nothing but be there, for as long as the suite runs.
    keyboard_.setProcessEnvironment(this->environment());
    keyboard_.setStandardOutputFile(QProcess::nullDevice());
    // wtype has a virtual keyboard while it is connected, and -s makes it sleep for the given
    // milliseconds: 3600000 is one hour. It needs the socket found above, so it cannot start
    // earlier.
    keyboard_.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("3600000")});
    if (!keyboard_.waitForStarted(10000)) {
        *reason = QStringLiteral("wtype did not start");
        return false;
    }
    return true;
}

// Without DISPLAY a client cannot fall back to an X server. WAYLAND_DISPLAY holds the socket's
// absolute path, which libwayland takes as it is, so clients can keep their own XDG_RUNTIME_DIR.
QProcessEnvironment WaylandDesktop::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), display_);
    environment.insert(QStringLiteral("SWAYSOCK"), ipc_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    return environment;
}

// Empty when swaymsg failed as well as when no window has the focus. A focused empty workspace
// counts as none, since anyWindow passes over nodes without a pid.
std::optional<qint64> WaylandDesktop::focusedPid() const {
    const auto tree =
        run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")}, environment());
    if (!tree)
        return std::nullopt;
    std::optional<qint64> pid;
    anyWindow(QJsonDocument::fromJson(*tree).object(), [&](const QJsonObject& window) {
        if (!window.value(QStringLiteral("focused")).toBool())
            return false;
        pid = window.value(QStringLiteral("pid")).toInteger();
        return true;
    });
    return pid;
}

// False also when the tree could not be read, so a false alone does not prove that the window is
// absent.
bool WaylandDesktop::hasWindow(qint64 pid) const {
    const auto tree =
        run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")}, environment());
    return tree && anyWindow(QJsonDocument::fromJson(*tree).object(), [&](const QJsonObject& window) {
               return window.value(QStringLiteral("pid")).toInteger() == pid;
           });
}

bool WaylandDesktop::setClipboard(const QString& text) const {
    return run(QStringLiteral("wl-copy"), {text}, environment()).has_value();
}

// wtype works through its arguments in order, so one call types the text and then presses Return
// on the same virtual keyboard.
bool WaylandDesktop::typeLine(const QString& text) const {
    return run(QStringLiteral("wtype"), {text, QStringLiteral("-k"), QStringLiteral("Return")}, environment())
        .has_value();
}

} // namespace e2e
