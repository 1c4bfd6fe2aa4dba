/*
 * Provides a private X display and drives the windows on it through command line tools, with one
 * direct Xlib call to close a window. start must succeed first: it sets the display name that
 * environment() hands to the tools. Queries go through run, parse the tool's printed text and
 * return an empty value when the tool fails. Input is sent by xdotool, and waitUntil polls for
 * things that take time to appear.
 */
#include "Desktop.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMargins>
#include <QTimer>
// Last: Xlib's macros (None, Status, …) clash with names in Qt's headers.
#include <X11/Xlib.h>

namespace e2e {

using namespace std::chrono_literals;

namespace {

// Applied to the start and to the finish of a tool separately, so one run can block for about
// twice this long.
constexpr int runLimitMs = 10000;

QString number(int value) {
    return QString::number(value);
}

} // namespace

// Gives the tool's standard output only after a normal exit with code 0. A tool that succeeds but
// prints nothing yields an empty array, not nullopt, so callers that need text must check for
// both.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments,
                              const QProcessEnvironment& environment, const QByteArray& input) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(runLimitMs))
        return std::nullopt;
    if (!input.isEmpty())
        process.write(input);
    // The channel closes once the pending input is written. Without this, a tool that reads its
    // input to the end, as xclip does, would wait until the limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(runLimitMs)) {
        process.kill();
        // Lets the killed process be collected before the QProcess object goes out of scope.
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero.
// The limit is only looked at between tests, so a slow condition can overrun it.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (done())
            return true;
        if (timer.elapsed() > limit.count())
            return false;
        // Runs the suite's own event loop meanwhile: its agent client's
        // replies arrive through it.
        QEventLoop pause;
        QTimer::singleShot(25, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

// Asks first and gives five seconds to end in order, then kills. A process that is not running is
// left alone, so calling it twice does no harm.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

Desktop::~Desktop() {
    // The window manager is a client of the display, so it has to end before Xvfb does.
    stop(windowManager_);
    stop(xvfb_);
}

bool Desktop::start(QSize screen, bool windowManager) {
    // -displayfd 1: Xvfb picks a free display and writes its number on
    // standard output once it accepts connections.
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    // A screen of 1280 by 800 becomes "1280x800x24", the last number being the colour depth. With
    // -noreset the server keeps its state when its last client leaves, which matters as the tools
    // here connect only briefly.
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"),
                        QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    xvfb_.setStandardErrorFile(QProcess::nullDevice());
    xvfb_.start();
    if (!xvfb_.waitForStarted(runLimitMs))
        return false;
    QByteArray out;
    const bool ready = waitUntil(
        [&] {
            // The number may arrive in pieces, so output is gathered until the line ends. An Xvfb
            // that has exited also ends the wait, which is why the newline is tested again below.
            out += xvfb_.readAllStandardOutput();
            return out.contains('\n') || xvfb_.state() == QProcess::NotRunning;
        },
        10s);
    if (!ready || !out.contains('\n'))
        return false;
    // Output of "99" and a newline becomes ":99". From here on environment() names the private
    // display, which the window manager needs.
    display_ = u':' + QString::fromLatin1(out.trimmed());
    if (!windowManager)
        return true;
    windowManager_.setProcessEnvironment(environment());
    windowManager_.setStandardOutputFile(QProcess::nullDevice());
    windowManager_.setStandardErrorFile(QProcess::nullDevice());
    windowManager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!windowManager_.waitForStarted(runLimitMs))
        return false;
    // It manages the screen once it names itself on the root window.
    return waitUntil([&] {
        const auto root =
            run(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, environment());
        return root && root->contains("window id");
    });
}

// The outer rectangle, decorations included. The extents are set by a window manager; without one
// xprop prints no "=" and the result is nullopt.
std::optional<QRect> Desktop::frame(const QString& window) const {
    const auto info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, environment());
    const auto extents =
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")},
            environment());
    if (!info || !extents || !extents->contains('='))
        return std::nullopt;
    QRect contents;
    for (const QByteArray& line : info->split('\n')) {
        const QList<QByteArray> pair = line.trimmed().split(':');
        // Skips lines without exactly one colon, such as the heading that holds the window's id
        // and title.
        if (pair.size() != 2)
            continue;
        const int value = pair[1].trimmed().toInt();
        // Moving keeps the size and setting a size keeps the corner, so the four values may come
        // in any order.
        if (pair[0] == "Absolute upper-left X")
            contents.moveLeft(value);
        else if (pair[0] == "Absolute upper-left Y")
            contents.moveTop(value);
        else if (pair[0] == "Width")
            contents.setWidth(value);
        else if (pair[0] == "Height")
            contents.setHeight(value);
    }
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const QList<QByteArray> sides = extents->split('=').last().split(',');
    if (sides.size() != 4)
        return std::nullopt;
    // The property lists left, right, top, bottom, while QMargins takes left, top, right, bottom,
    // hence the order 0, 2, 1, 3. Contents of 400 by 600 at (101, 124) with extents 1, 1, 24, 1
    // give a frame of 402 by 625 at (100, 100).
    return contents.marginsAdded(QMargins(sides[0].trimmed().toInt(), sides[2].trimmed().toInt(),
                                          sides[1].trimmed().toInt(), sides[3].trimmed().toInt()));
}

std::optional<QSize> Desktop::minimumSize(const QString& window) const {
    const auto hints = run(QStringLiteral("xprop"),
                           {QStringLiteral("-id"), window, QStringLiteral("WM_NORMAL_HINTS")}, environment());
    if (!hints)
        return std::nullopt;
    for (const QByteArray& line : hints->split('\n')) {
        // "program specified minimum size: 240 by 400"
        if (!line.contains("minimum size:"))
            continue;
        // "240 by 400" splits into three words, of which the first and the last are the size.
        const QList<QByteArray> words = line.split(':').last().trimmed().split(' ');
        if (words.size() == 3)
            return QSize(words[0].toInt(), words[2].toInt());
    }
    return std::nullopt;
}

QString Desktop::title(const QString& window) const {
    const auto out = run(QStringLiteral("xprop"),
                         {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_NAME")}, environment());
    if (!out)
        return {};
    // _NET_WM_NAME(UTF8_STRING) = "TITLE"
    const QString line = QString::fromUtf8(out->trimmed());
    const qsizetype open = line.indexOf(u'"');
    // Takes what lies between the first quote and the last character. For the title Hi the line
    // has 32 characters with the quote at 28, so 32 - 28 - 2 = 2 characters are taken from 29.
    return open < 0 ? QString() : line.mid(open + 1, line.size() - open - 2);
}

QProcessEnvironment Desktop::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    // With this set, a toolkit could open its window on the person's Wayland session instead.
    // XAUTHORITY likewise belongs to another display than this one.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    return environment;
}

// Asks the window to close as a title bar's button does, so the app can still react. True means
// the request was sent, not that the window is gone.
bool Desktop::close(const QString& window) const {
    Display* x = XOpenDisplay(display_.toLocal8Bit().constData());
    if (!x)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // Reads the id as a decimal number, the form in which xdotool prints it for windowOf.
    event.xclient.window = window.toULong();
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. XCloseDisplay
    // then sends out whatever is still buffered.
    const bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
    XCloseDisplay(x);
    return sent;
}

bool Desktop::xdotool(const QStringList& arguments) const {
    return run(QStringLiteral("xdotool"), arguments, environment()).has_value();
}

// Polls until the process has a visible window and takes the first one listed. A failed search
// counts as not there yet; after the limit the result is simply empty.
std::optional<QString> Desktop::windowOf(qint64 pid, std::chrono::milliseconds limit) const {
    std::optional<QString> found;
    waitUntil(
        [&] {
            const auto out = run(QStringLiteral("xdotool"),
                                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--pid"), QString::number(pid)},
                                 environment());
            if (!out || out->trimmed().isEmpty())
                return false;
            found = QString::fromLatin1(out->trimmed().split('\n').constFirst());
            return true;
        },
        limit);
    return found;
}

std::optional<QRect> Desktop::geometry(const QString& window) const {
    const auto out =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, environment());
    if (!out)
        return std::nullopt;
    QRect rect;
    for (const QByteArray& line : out->split('\n')) {
        // The --shell form prints lines such as WIDTH=400. Keys not named below are passed over.
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() != 2)
            continue;
        const int value = pair[1].toInt();
        if (pair[0] == "X")
            rect.moveLeft(value);
        else if (pair[0] == "Y")
            rect.moveTop(value);
        else if (pair[0] == "WIDTH")
            rect.setWidth(value);
        else if (pair[0] == "HEIGHT")
            rect.setHeight(value);
    }
    return rect;
}

bool Desktop::focus(const QString& window) const {
    // --sync waits for the focus to change, so keys sent afterwards reach this window.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
}

QImage Desktop::grab(const QString& window) const {
    const auto png =
        run(QStringLiteral("import"),
            {QStringLiteral("-silent"), QStringLiteral("-window"), window, QStringLiteral("png:-")},
            environment());
    if (!png)
        return {};
    // A fixed format without transparency lets callers compare pixels directly. Data that is not a
    // PNG gives a null image, as a failed tool does.
    return QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
}

bool Desktop::keys(const QStringList& names) const {
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
                   names);
}

bool Desktop::type(const QString& text) const {
    // No window is named, so the text goes to whichever one has the focus; call focus first if
    // that may have changed.
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
}

// The point counts from the window's corner in the display's pixels. For a scaled app that differs
// from the points of AppUnderTest::grab.
bool Desktop::click(const QString& window, QPoint at) const {
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
                    number(at.x()), number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// The press, the moves and the release are chained in one xdotool call, so the steps keep their
// pace without a new process for each.
bool Desktop::drag(const QString& window, QPoint from, QPoint to) const {
    // In steps, as a hand moves: a jump would not look like a drag.
    QStringList arguments{QStringLiteral("mousemove"),
                          QStringLiteral("--sync"),
                          QStringLiteral("--window"),
                          window,
                          number(from.x()),
                          number(from.y()),
                          QStringLiteral("mousedown"),
                          QStringLiteral("1")};
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing puts the last step exactly on the target. From (0, 0) to
        // (80, 40) the steps are (10, 5), (20, 10) and so on to (80, 40).
        const QPoint at = from + (to - from) * i / steps;
        arguments << QStringLiteral("sleep") << QStringLiteral("0.02") << QStringLiteral("mousemove")
                  << QStringLiteral("--window") << window << number(at.x()) << number(at.y());
    }
    arguments << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mouseup")
              << QStringLiteral("1");
    return xdotool(arguments);
}

bool Desktop::wheel(const QString& window, QPoint at, int steps) const {
    // X reports the wheel as buttons, 4 for up and 5 for down: -3 becomes three clicks of button
    // 4.
    const QString button = steps < 0 ? QStringLiteral("4") : QStringLiteral("5");
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
                    number(at.x()), number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                    number(std::abs(steps)), QStringLiteral("--delay"), QStringLiteral("30"), button});
}

bool Desktop::setClipboard(const QString& text) const {
    // xclip stays behind to hand the text out; it ends with the display.
    return run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")},
               environment(), text.toUtf8())
        .has_value();
}

std::optional<QString> Desktop::clipboard() const {
    const auto out =
        run(QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}, environment());
    if (!out)
        return std::nullopt;
    // The text is not trimmed, so a trailing newline in the clipboard shows up in the comparison.
    return QString::fromUtf8(*out);
}

} // namespace e2e
