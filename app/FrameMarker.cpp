/*
 * Watches paint events across the application and reports a conversation when the table cell of
 * its newest message is drawn. The filter finds the painted cell and its chat through the parent
 * chain, checks them against m_shown, and queues the stderr line for after the paint. Events are
 * only observed, never consumed.
 */
#include "FrameMarker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <screens/ChatViewController.h>
#include <toolkit/TableView.h>
#include <toolkit/TableViewCell.h>

namespace {

template <typename T>
T* selfOrAncestor(QObject* object) {
    for (; object; object = object->parent())
        if (auto* found = qobject_cast<T*>(object))
            return found;
    return nullptr;
}

} // namespace

FrameMarker::FrameMarker(QObject* parent)
    : QObject(parent) {}

void FrameMarker::installIfAsked() {
    if (qEnvironmentVariableIsEmpty("SEAT8426_FRAME_MARKER"))
        return;
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new FrameMarker(app));
}

bool FrameMarker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint)
        return false;
    auto* cell = selfOrAncestor<toolkit::TableViewCell>(watched);
    auto* chat = cell ? selfOrAncestor<ChatViewController>(cell) : nullptr;
    if (!chat || !chat->table())
        return false;
    const int rows = chat->table()->numberOfRows();
    // While table and conversation disagree on the count, the last row may not be the newest
    // message. A count of zero stops here too, so constLast() below has an element.
    if (rows == 0 || rows != chat->conversation().messages().size() ||
        chat->table()->cellForRow({0, rows - 1}) != cell)
        return false;
    // Split again at the first space when printed: "K9 m17" gives K9 and m17.
    const QString shown =
        chat->conversation().agentCode() + u' ' + chat->conversation().messages().constLast().id;
    if (shown == m_shown)
        return false;
    // Set before the call is queued, so a repaint in between does not report the same row twice.
    m_shown = shown;
    // The paint is under way; the frame reaches the window when the update
    // that sent it returns, and a queued call runs right after that.
    QMetaObject::invokeMethod(
        this,
        [shown, rows] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::fprintf(stderr, "seat8426-frame %lld %s %d %s\n",
                         static_cast<long long>(std::chrono::nanoseconds(now).count()),
                         qPrintable(shown.section(u' ', 0, 0)), rows, qPrintable(shown.section(u' ', 1)));
            std::fflush(stderr);
        },
        Qt::QueuedConnection);
    return false;
}
