/*
 * Filters the whole application's events and restarts a single-shot timer at each input; when it
 * runs out, the application-wide cursor flash time becomes 0.
 */
#include "CursorBlinkTimeout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CursorBlinkTimeout::CursorBlinkTimeout(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent)
    , m_flashTime(QGuiApplication::styleHints()->cursorFlashTime()) {
    // Leaves the filter uninstalled and the timer stopped.
    if (m_flashTime <= 0)
        return; // the desktop does not blink at all
    m_idle.setSingleShot(true);
    m_idle.setInterval(timeout);
    connect(&m_idle, &QTimer::timeout, this, &CursorBlinkTimeout::stopBlinking);
    QCoreApplication::instance()->installEventFilter(this);
    m_idle.start();
}

CursorBlinkTimeout::~CursorBlinkTimeout() {
    // The style hint outlives this object and could otherwise stay at 0.
    if (m_flashTime > 0)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CursorBlinkTimeout::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
        // Differs after stopBlinking(); otherwise an input only restarts the timer.
        if (QGuiApplication::styleHints()->cursorFlashTime() != m_flashTime)
            QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
        m_idle.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CursorBlinkTimeout::stopBlinking() {
    // Text fields stop their blink timers and show the cursor.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}
