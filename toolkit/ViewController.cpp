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
    , navigationItem_(new NavigationItem(this)) {
    keepScreenTextOutOfLogs();
    ensureAccessibleRoles();
}

ViewController::~ViewController() {
    dismissAllAlerts();
}

void ViewController::loadViewIfNeeded() {
    if (loaded_ || loading_)
        return;
    loading_ = true;
    viewDidLoad();
    loading_ = false;
    loaded_ = true;
}

void ViewController::setTitle(const QString& title) {
    if (title_ == title)
        return;
    title_ = title;
    Q_EMIT titleChanged(title_);
}

NavigationController* ViewController::navigationController() const {
    return navigationController_;
}

AlertController* ViewController::presentedViewController() const {
    return presented_;
}

void ViewController::viewDidLoad() {}

void ViewController::viewDidAppear(bool) {}

void ViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    loadViewIfNeeded();
    // Inside a stack the navigation controller decides what has appeared.
    if (!navigationController_)
        notifyDidAppear(false);
}

void ViewController::notifyDidAppear(bool animated) {
    loadViewIfNeeded();
    viewDidAppear(animated);
    restoreFocus();
}

void ViewController::setFirstResponder(QWidget* widget) {
    if (firstResponder_)
        firstResponder_->removeEventFilter(this);
    firstResponder_ = widget;
    if (widget)
        widget->installEventFilter(this);
}

void ViewController::restoreFocus() {
    if (presented_ || !isVisible())
        return;
    if (firstResponder_ && firstResponder_->isEnabled() && firstResponder_->isVisible())
        firstResponder_->setFocus(Qt::OtherFocusReason);
    else if (restingResponder_ && restingResponder_->isEnabled() && restingResponder_->isVisible())
        restingResponder_->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

bool ViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == firstResponder_ && event->type() == QEvent::EnabledChange) {
        // Disabling a focused widget hands the focus to the next one in the
        // chain, which may be a button; enabling it again finds the focus on
        // this screen. Either way it goes where it belongs.
        const QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() == window())
            QMetaObject::invokeMethod(this, &ViewController::restoreFocus, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void ViewController::setNavigationController(NavigationController* controller) {
    navigationController_ = controller;
}

void ViewController::presentViewController(AlertController* alert) {
    if (!alert || alert == presented_)
        return;
    for (const auto& waiting : queue_)
        if (waiting == alert)
            return;
    // Owned by this controller while it waits, so it dies with the screen.
    alert->hide();
    alert->setParent(this);
    alert->presenting_ = this;
    queue_.emplace_back(alert);
    if (!presented_)
        presentNextAlert();
}

qsizetype ViewController::queuedAlertCount() const {
    qsizetype count = 0;
    for (const auto& waiting : queue_)
        if (waiting)
            ++count;
    return count;
}

void ViewController::presentNextAlert() {
    while (!queue_.empty() && !queue_.front())
        queue_.pop_front();
    if (queue_.empty()) {
        if (layer_)
            layer_->hide();
        return;
    }
    AlertController* next = queue_.front();
    queue_.pop_front();
    if (!layer_)
        layer_ = new PresentationLayer(window());
    presented_ = next;
    layer_->present(next);
}

void ViewController::dismissAlert(AlertController* alert) {
    if (!alert || alert != presented_)
        return;
    presented_ = nullptr;
    if (layer_)
        layer_->takeAlert(alert);
    alert->hide();
    alert->setParent(this);
    alert->deleteLater();
    presentNextAlert();
    restoreFocus();
}

void ViewController::dismissAllAlerts() {
    for (auto& waiting : queue_)
        delete waiting.data();
    queue_.clear();
    delete presented_.data();
    delete layer_.data();
}

} // namespace toolkit
