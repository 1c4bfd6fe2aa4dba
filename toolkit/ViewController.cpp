/*
 * Runs a screen's lifecycle, keyboard focus and alerts. A show loads the view and, outside a
 * navigation controller, reports the appearance, which ends by placing the focus. Alerts pass
 * through one queue: presenting appends, and presentNextAlert moves the front one into m_presented
 * and onto a layer made on first need. While m_presented is set, restoreFocus does nothing.
 */
#include "toolkit/ViewController.h"

#include "toolkit/Accessibility.h"
#include "toolkit/AlertController.h"
#include "toolkit/LogPrivacy.h"
#include "toolkit/NavigationController.h"
#include "toolkit/NavigationItem.h"
#include "toolkit/PresentationLayer.h"

#include <QApplication>
#include <QShowEvent>

namespace toolkit {

ViewController::ViewController(QWidget* parent)
    : QWidget(parent)
    , m_navigationItem(new NavigationItem(this)) {
    keepScreenTextOutOfLogs();
    ensureAccessibleRoles();
}

ViewController::~ViewController() {
    dismissAllAlerts();
}

void ViewController::loadViewIfNeeded() {
    if (m_loaded || m_loading)
        return;
    // Stops re-entry: if viewDidLoad() leads back here, the inner call returns at once.
    // isViewLoaded() stays false until viewDidLoad() has returned.
    m_loading = true;
    viewDidLoad();
    m_loading = false;
    m_loaded = true;
}

void ViewController::setTitle(const QString& title) {
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged(m_title);
}

NavigationController* ViewController::navigationController() const {
    return m_navigationController;
}

AlertController* ViewController::presentedViewController() const {
    return m_presented;
}

void ViewController::viewDidLoad() {}

void ViewController::viewDidAppear(bool) {}

void ViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as a minimised window being restored,
    // and are no new appearance.
    if (event->spontaneous())
        return;
    loadViewIfNeeded();
    // Inside a stack the navigation controller decides what has appeared.
    if (!m_navigationController)
        notifyDidAppear(false);
}

void ViewController::notifyDidAppear(bool animated) {
    loadViewIfNeeded();
    viewDidAppear(animated);
    restoreFocus();
}

void ViewController::setFirstResponder(QWidget* widget) {
    // The old widget loses the filter first, so only the current first responder can trigger a
    // focus change.
    if (m_firstResponder)
        m_firstResponder->removeEventFilter(this);
    m_firstResponder = widget;
    if (widget)
        widget->installEventFilter(this);
}

void ViewController::restoreFocus() {
    if (m_presented || !isVisible())
        return;
    if (m_firstResponder && m_firstResponder->isEnabled() && m_firstResponder->isVisible())
        m_firstResponder->setFocus(Qt::OtherFocusReason);
    else if (m_restingResponder && m_restingResponder->isEnabled() && m_restingResponder->isVisible())
        m_restingResponder->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

bool ViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_firstResponder && event->type() == QEvent::EnabledChange) {
        // Disabling a focused widget hands the focus to the next one in the
        // chain, which may be a button; enabling it again finds the focus on
        // this screen. Either way it goes where it belongs.
        const QWidget* focus = QApplication::focusWidget();
        // Focus in another window is left alone. The call is queued so that it runs after the
        // enabling or disabling has finished.
        if (!focus || focus->window() == window())
            QMetaObject::invokeMethod(this, &ViewController::restoreFocus, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void ViewController::setNavigationController(NavigationController* controller) {
    m_navigationController = controller;
}

void ViewController::presentViewController(AlertController* alert) {
    if (!alert || alert == m_presented)
        return;
    for (const auto& waiting : m_queue)
        if (waiting == alert)
            return;
    // Owned by this controller while it waits, so it dies with the screen.
    alert->hide();
    alert->setParent(this);
    alert->m_presenting = this;
    // Queued even when nothing is on screen, so that presentNextAlert() alone chooses what is
    // shown.
    m_queue.emplace_back(alert);
    if (!m_presented)
        presentNextAlert();
}

qsizetype ViewController::queuedAlertCount() const {
    qsizetype count = 0;
    for (const auto& waiting : m_queue)
        if (waiting)
            ++count;
    return count;
}

void ViewController::presentNextAlert() {
    // An alert destroyed while waiting leaves a null entry, which is skipped.
    while (!m_queue.empty() && !m_queue.front())
        m_queue.pop_front();
    if (m_queue.empty()) {
        if (m_layer)
            m_layer->hide();
        return;
    }
    AlertController* next = m_queue.front();
    m_queue.pop_front();
    if (!m_layer)
        m_layer = new PresentationLayer(window());
    m_presented = next;
    m_layer->present(next);
}

void ViewController::dismissAlert(AlertController* alert) {
    if (!alert || alert != m_presented)
        return;
    // Cleared before the next alert is picked; otherwise restoreFocus() below would still return
    // early.
    m_presented = nullptr;
    if (m_layer)
        m_layer->takeAlert(alert);
    alert->hide();
    alert->setParent(this);
    // Deletion waits for the event loop, since the alert's own code may still be running further
    // up the call stack.
    alert->deleteLater();
    presentNextAlert();
    // Has an effect only when no further alert was waiting, as presentNextAlert() would have set
    // m_presented again.
    restoreFocus();
}

void ViewController::dismissAllAlerts() {
    for (auto& waiting : m_queue)
        delete waiting.data();
    m_queue.clear();
    // Both guarded pointers become null on deletion, so a later alert gets a new layer.
    delete m_presented.data();
    delete m_layer.data();
}

} // namespace toolkit
