#include "toolkit/NavigationController.h"

#include "toolkit/AlertController.h"
#include "toolkit/BarButton.h"
#include "toolkit/BarButtonItem.h"
#include "toolkit/NavigationBar.h"
#include "toolkit/NavigationItem.h"
#include "toolkit/ViewController.h"
#include "toolkit/WindowSize.h"

#include <QPointer>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>
#include <QVariantAnimation>

namespace toolkit {

namespace {

// How long the bar takes to slide in or out.
constexpr int barSlideMilliseconds = 200;

} // namespace

NavigationController::NavigationController(ViewController* rootViewController, QWidget* parent)
    : QWidget(parent)
    , bar_(new NavigationBar(this))
    , barAnimation_(new QVariantAnimation(this))
    , barHeight_(NavigationBar::kHeight) {
    barAnimation_->setDuration(barSlideMilliseconds);
    barAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(barAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setBarHeight(value.toInt()); });
    connect(bar_, &NavigationBar::backRequested, this, [this] { popViewController(true); });
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(back, &QShortcut::activated, this, [this] {
        if (idleTop() && !bar_->backButton()->isHidden())
            popViewController(true);
    });
    auto* menu = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menu, &QShortcut::activated, this, [this] {
        BarButtonItem* item = bar_->rightItem();
        if (idleTop() && item && !bar_->rightButton()->isHidden())
            item->trigger();
    });
    bar_->backButton()->setKeyBinding(back->key());
    bar_->rightButton()->setKeyBinding(menu->key());
    if (rootViewController) {
        adopt(rootViewController);
        stack_.append(rootViewController);
        // Built when the stack first shows, unless another screen is on top
        // by then: a start that opens straight on a conversation never pays
        // for the root's screen.
        rootViewController->hide();
        syncBar();
    }
}

NavigationController::~NavigationController() {
    // Top first, the way a stack unwinds; no signal of theirs reaches us.
    const QList<ViewController*> controllers = stack_;
    stack_.clear();
    for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
        disconnect(*it, nullptr, this, nullptr);
        delete *it;
    }
}

void NavigationController::adopt(ViewController* controller) {
    controller->hide();
    controller->setParent(this);
    controller->setNavigationController(this);
    connect(controller, &ViewController::titleChanged, this, [this, controller] {
        if (topViewController() == controller)
            syncBar();
    });
    connect(controller->navigationItem(), &NavigationItem::rightBarButtonItemChanged, this,
            [this, controller] {
                if (topViewController() == controller)
                    syncBar();
            });
    // Someone else deleted it: forget it without touching the dying widget.
    connect(controller, &QObject::destroyed, this, [this, controller] {
        const bool wasTop = topViewController() == controller;
        stack_.removeAll(controller);
        if (wasTop)
            activateTop(nullptr, false);
    });
}

void NavigationController::detach(ViewController* controller) {
    disconnect(controller, nullptr, this, nullptr);
    disconnect(controller->navigationItem(), nullptr, this, nullptr);
    controller->dismissAllAlerts();
    controller->hide();
    controller->setNavigationController(nullptr);
    controller->setParent(nullptr);
}

void NavigationController::pushViewController(ViewController* controller, bool animated) {
    if (!controller || stack_.contains(controller))
        return;
    ViewController* previous = topViewController();
    adopt(controller);
    stack_.append(controller);
    activateTop(previous, animated);
}

bool NavigationController::popViewController(bool animated) {
    if (stack_.size() < 2)
        return false;
    ViewController* leaving = stack_.takeLast();
    detach(leaving);
    leaving->deleteLater();
    activateTop(leaving, animated);
    return true;
}

void NavigationController::setViewControllers(const QList<ViewController*>& controllers, bool animated) {
    QList<ViewController*> wanted;
    for (ViewController* controller : controllers)
        if (controller && !wanted.contains(controller))
            wanted.append(controller);
    if (wanted.isEmpty())
        return;
    ViewController* previous = topViewController();
    const QList<ViewController*> old = stack_;
    for (ViewController* controller : wanted)
        if (!old.contains(controller))
            adopt(controller);
    stack_ = wanted;
    for (ViewController* controller : old) {
        if (!wanted.contains(controller)) {
            detach(controller);
            delete controller;
        }
    }
    activateTop(old.contains(previous) && wanted.contains(previous) ? previous : nullptr, animated);
}

void NavigationController::activateTop(ViewController* previousTop, bool animated) {
    ViewController* top = topViewController();
    if (!top) {
        syncBar();
        return;
    }
    top->loadViewIfNeeded();
    // viewDidLoad may have changed the stack; work with what is on top now.
    if (top != topViewController())
        return;
    for (ViewController* controller : std::as_const(stack_))
        if (controller != top)
            controller->hide();
    syncBar();
    relayout();
    top->show();
    top->raise();
    if (top != previousTop && isVisible()) {
        QPointer<ViewController> guard = top;
        guard->notifyDidAppear(animated);
    }
}

ViewController* NavigationController::idleTop() const {
    ViewController* top = topViewController();
    return top && !top->presentedViewController() ? top : nullptr;
}

void NavigationController::syncBar() {
    ViewController* top = topViewController();
    bar_->setTitle(top ? top->title() : QString());
    bar_->setRightItem(top ? top->navigationItem()->rightBarButtonItem() : nullptr);
    bar_->setBackButtonVisible(stack_.size() > 1);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    barHidden_ = hidden;
    const int target = hidden ? 0 : NavigationBar::kHeight;
    barAnimation_->stop();
    if (!animated || barHeight_ == target) {
        setBarHeight(target);
        return;
    }
    bar_->show();
    barAnimation_->setStartValue(barHeight_);
    barAnimation_->setEndValue(target);
    barAnimation_->start();
}

bool NavigationController::isNavigationBarAnimating() const {
    return barAnimation_->state() == QAbstractAnimation::Running;
}

void NavigationController::setBarHeight(int height) {
    barHeight_ = height;
    bar_->setVisible(height > 0 || !barHidden_);
    relayout();
}

void NavigationController::relayout() {
    bar_->setGeometry(0, 0, width(), barHeight_);
    if (ViewController* top = topViewController())
        top->setGeometry(0, barHeight_, width(), std::max(0, height() - barHeight_));
}

QSize NavigationController::sizeHint() const {
    QSize hint = defaultWindowSize;
    if (ViewController* top = topViewController())
        hint = hint.expandedTo(top->sizeHint() + QSize(0, barHeight_));
    return hint;
}

void NavigationController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (ViewController* top = topViewController(); top && !top->isViewLoaded()) {
        activateTop(nullptr, false); // it appears from there
        return;
    }
    relayout();
    if (ViewController* top = topViewController())
        top->notifyDidAppear(false);
}

void NavigationController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

} // namespace toolkit
