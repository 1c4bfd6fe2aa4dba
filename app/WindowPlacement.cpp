#include "WindowPlacement.h"

#include <QEvent>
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

QMargins frameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect contents = window.geometry();
    return {contents.left() - frame.left(), contents.top() - frame.top(), frame.right() - contents.right(),
            frame.bottom() - contents.bottom()};
}

// Places a window not shown yet by its frame: the frame's top left goes
// where asked, which the window manager honours (a rectangle given to
// setGeometry() is the contents', and the title bar would go above it).
void place(QWidget& window, const QRect& contents, const QMargins& frame) {
    window.resize(contents.size());
    window.move(contents.marginsAdded(frame).topLeft());
}

// Waits for the window manager's frame, which is known only once the window
// is shown, then brings it within the available area, once.
class FrameFit final : public QObject {
public:
    explicit FrameFit(QWidget& window)
        : QObject(&window)
        , m_window(window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched != &m_window || (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show))
            return false;
        const QMargins margins = frameMargins(m_window);
        if (!m_window.isVisible() || margins.isNull())
            return false;
        // Done before the window changes: the moves below come back here.
        m_window.removeEventFilter(this);
        deleteLater();
        const QRect available = availableArea(m_window);
        if (const QSize minimum = minimumFor(available.size().shrunkBy(margins));
            minimum != m_window.minimumSize())
            m_window.setMinimumSize(minimum);
        // The frame known, the contents' rectangle is what the window
        // manager is asked for; the title bar usually stays where it was
        // placed and only the height gives way.
        const QRect contents = framed(m_window.geometry(), margins, available);
        if (contents.topLeft() == m_window.geometry().topLeft())
            m_window.resize(contents.size());
        else if (contents != m_window.geometry())
            m_window.setGeometry(contents);
        return false;
    }

private:
    QWidget& m_window;
};

} // namespace

QRect fitted(QSize preferred, QSize minimum, const QRect& available) {
    const QSize room = available.size();
    const QSize floor = minimum.boundedTo(room);
    const QSize size = preferred.boundedTo(room).expandedTo(floor);
    const QPoint topLeft(available.left() + (room.width() - size.width()) / 2,
                         available.top() + (room.height() - size.height()) / 2);
    return QRect(topLeft, size);
}

QRect framed(const QRect& contents, const QMargins& margins, const QRect& available) {
    const QRect frame = contents.marginsAdded(margins);
    const QSize size = frame.size().boundedTo(available.size());
    const int left = std::clamp(frame.left(), available.left(), available.right() + 1 - size.width());
    const int top = std::clamp(frame.top(), available.top(), available.bottom() + 1 - size.height());
    return QRect(QPoint(left, top), size).marginsRemoved(margins);
}

QMargins plannedFrame(const QMargins& known) {
    return known.isNull() ? QMargins(0, assumedTitleBar, 0, 0) : known;
}

QRect firstContents(QSize preferred, QSize minimum, const QMargins& margins, const QRect& available) {
    const QRect frame = fitted(preferred.grownBy(margins), minimum.grownBy(margins), available);
    const QRect contents = frame.marginsRemoved(margins);
    return QRect(contents.topLeft(), contents.size().expandedTo(QSize(1, 1)));
}

QSize minimumFor(QSize room) {
    return minimumSize.boundedTo(room.expandedTo(QSize(1, 1)));
}

QString settingsKey() {
    return QStringLiteral("seat8426.window_geometry");
}

void restore(QWidget& window) {
    const QRect available = availableArea(window);
    const QMargins planned = plannedFrame(frameMargins(window));
    window.setMinimumSize(minimumFor(available.size().shrunkBy(planned)));
    place(window, firstContents(toolkit::defaultWindowSize, minimumSize, planned, available), planned);
    const QByteArray remembered = ChatAPI::preferences().value(settingsKey()).toByteArray();
    // Qt moves a remembered frame back onto a screen that has shrunk or gone;
    // one that leaves no room for the title bar is fitted again.
    if (!remembered.isEmpty() && window.restoreGeometry(remembered)) {
        const QRect current = availableArea(window);
        const QMargins frame = plannedFrame(frameMargins(window));
        if (!current.contains(window.geometry().marginsAdded(frame)))
            place(window, firstContents(window.size(), minimumSize, frame, current), frame);
    }
    new FrameFit(window);
}

void save(const QWidget& window) {
    auto settings = ChatAPI::preferences();
    settings.setValue(settingsKey(), window.saveGeometry());
}

} // namespace WindowPlacement
