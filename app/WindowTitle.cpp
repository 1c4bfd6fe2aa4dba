/*
 * Composes the window title from the followed screen's title, the app's name and the unread count.
 * Each window has one WindowTitle as its direct child, which of() finds or makes; every change
 * goes through apply(), which builds the whole title anew.
 */
#include "WindowTitle.h"

#include <QWidget>
#include <toolkit/ViewController.h>

QString windowTitle(int unread, const QString& seat) {
    QString title = seat.isEmpty() ? WindowTitle::appName()
                                   : WindowTitle::tr("%1 — %2", "window title: the seat, the app's name")
                                         .arg(seat, WindowTitle::appName());
    if (unread <= 0)
        return title;
    // Both values go into one arg() call, so a "%1" within a seat's name is not taken for a
    // placeholder.
    return WindowTitle::tr("(%1) %2", "window title: the unread count, the title")
        .arg(QString::number(unread), title);
}

WindowTitle::WindowTitle(QWidget& window)
    : QObject(&window)
    , m_window(window) {
    apply();
}

WindowTitle& WindowTitle::of(QWidget& window) {
    if (auto* title = window.findChild<WindowTitle*>(QString(), Qt::FindDirectChildrenOnly))
        return *title;
    return *new WindowTitle(window);
}

void WindowTitle::follow(toolkit::ViewController& screen) {
    if (m_screen)
        m_screen->disconnect(this);
    m_screen = &screen;
    connect(&screen, &toolkit::ViewController::titleChanged, this, &WindowTitle::apply);
    // Gone (popped, or replaced by another seat's screen): the title follows
    // whatever is followed then.
    connect(&screen, &QObject::destroyed, this, &WindowTitle::apply);
    apply();
}

void WindowTitle::setUnread(int count) {
    m_unread = count;
    apply();
}

void WindowTitle::apply() {
    // QPointer is already null when destroyed() is emitted, so a dying screen is not asked for its
    // title.
    m_window.setWindowTitle(windowTitle(m_unread, m_screen ? m_screen->title() : QString()));
}
