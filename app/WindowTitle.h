#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace toolkit {
class ViewController;
}

// The window's title: the seat of the conversation shown, the app's name,
// and the count of unread messages in front, "(3) 客服一 — 8426客服", so that
// two seats' windows are told apart in a task bar. The entry screen alone
// shows the app's name.
class WindowTitle : public QObject {
    Q_OBJECT
public:
    static QString appName() { return tr("8426客服"); }

    // The window's own, made on first use; it lives as long as the window.
    static WindowTitle& of(QWidget& window);

    // The screen whose title names the seat, until it goes or another takes its place.
    void follow(toolkit::ViewController& screen);
    void setUnread(int count);
    int unread() const { return m_unread; }

private:
    explicit WindowTitle(QWidget& window);
    void apply();

    QWidget& m_window;
    QPointer<toolkit::ViewController> m_screen;
    int m_unread = 0;
};

// "(UNREAD) SEAT — 8426客服", without the parts that are empty or zero.
QString windowTitle(int unread, const QString& seat);
