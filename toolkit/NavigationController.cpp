/*
 * Owns a list of screens as child widgets and keeps the bar and the visible screen in step with
 * its last entry. A change to the stack runs in one order: adopt the newcomers, update m_stack,
 * detach those that leave, then activateTop, which loads the view, refreshes the bar, places the
 * screen and reports its appearance. Signals from the screens come back to syncBar, and act only
 * when the sender is on top. The bar's height, animated or not, goes through setBarHeight, and the
 * screen takes what is left below it.
 */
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
    , m_bar(new NavigationBar(this))
    , m_barAnimation(new QVariantAnimation(this))
    , m_barHeight(NavigationBar::kHeight) {
    m_barAnimation->setDuration(barSlideMilliseconds);
    m_barAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_barAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setBarHeight(value.toInt()); });
    connect(m_bar, &NavigationBar::backRequested, this, [this] { popViewController(true); });
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(back, &QShortcut::activated, this, [this] {
        // The button's own hidden flag is asked, which stays clear when only the bar is out of
        // sight: Alt+Left still goes back then, and F10 below works the same way.
        if (idleTop() && !m_bar->backButton()->isHidden())
            popViewController(true);
    });
    auto* menu = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menu, &QShortcut::activated, this, [this] {
        BarButtonItem* item = m_bar->rightItem();
        if (idleTop() && item && !m_bar->rightButton()->isHidden())
            item->trigger();
    });
    m_bar->backButton()->setKeyBinding(back->key());
    m_bar->rightButton()->setKeyBinding(menu->key());
    if (rootViewController) {
        adopt(rootViewController);
        m_stack.append(rootViewController);
        // Built when the stack first shows, unless another screen is on top
        // by then: a start that opens straight on a conversation never pays
        // for the root's screen.
        rootViewController->hide();
        syncBar();
    }
}

NavigationController::~NavigationController() {
    // Top first, the way a stack unwinds; no signal of theirs reaches us.
    const QList<ViewController*> controllers = m_stack;
    // Emptied before the first deletion, so whatever still calls in meanwhile finds no top
    // controller and not a half-deleted one.
    m_stack.clear();
    for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
        disconnect(*it, nullptr, this, nullptr);
        delete *it;
    }
}

// Each connection made here is undone in detach, so a controller must pass through both exactly
// once for each stay in the stack.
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
        // Asked before the removal, after which another controller is the last one.
        const bool wasTop = topViewController() == controller;
        m_stack.removeAll(controller);
        if (wasTop)
            activateTop(nullptr, false);
    });
}

// The connections go first, so that the deletion that follows doesn't run the destroyed handler
// and activate a screen halfway through a change. The controller ends up with no parent, and the
// caller must delete it.
void NavigationController::detach(ViewController* controller) {
    disconnect(controller, nullptr, this, nullptr);
    // The item is a sender of its own, which the line above doesn't cover.
    disconnect(controller->navigationItem(), nullptr, this, nullptr);
    controller->dismissAllAlerts();
    controller->hide();
    controller->setNavigationController(nullptr);
    controller->setParent(nullptr);
}

void NavigationController::pushViewController(ViewController* controller, bool animated) {
    // Null and a controller already in the stack are ignored: an entry may occur only once, or it
    // would be adopted and later deleted twice.
    if (!controller || m_stack.contains(controller))
        return;
    ViewController* previous = topViewController();
    adopt(controller);
    m_stack.append(controller);
    activateTop(previous, animated);
}

bool NavigationController::popViewController(bool animated) {
    if (m_stack.size() < 2)
        return false;
    // Off the stack before it is detached, so anything that asks for the top in the meantime gets
    // the screen below.
    ViewController* leaving = m_stack.takeLast();
    detach(leaving);
    leaving->deleteLater();
    activateTop(leaving, animated);
    return true;
}

// From [A, B] to [A, C]: C is adopted, A stays connected as it is, B is detached and deleted, and
// C is told it appeared. Nulls and repeats are dropped first, the first place of a repeat
// counting.
void NavigationController::setViewControllers(const QList<ViewController*>& controllers, bool animated) {
    QList<ViewController*> wanted;
    for (ViewController* controller : controllers)
        if (controller && !wanted.contains(controller))
            wanted.append(controller);
    if (wanted.isEmpty())
        return;
    ViewController* previous = topViewController();
    const QList<ViewController*> old = m_stack;
    for (ViewController* controller : wanted)
        if (!old.contains(controller))
            adopt(controller);
    // The new stack stands before the old controllers are deleted, so no lookup during their
    // destructors can return one of them.
    m_stack = wanted;
    for (ViewController* controller : old) {
        if (!wanted.contains(controller)) {
            detach(controller);
            delete controller;
        }
    }
    // previous may be deleted by now, so it is only compared by address. When it is still on top,
    // as from [A, B] to [B], it isn't told again that it appeared.
    activateTop(old.contains(previous) && wanted.contains(previous) ? previous : nullptr, animated);
}

void NavigationController::activateTop(ViewController* previousTop, bool animated) {
    ViewController* top = topViewController();
    if (!top) {
        syncBar();
        return;
    }
    // The view is loaded while the old screen still shows. If loading changes the stack, that
    // change has run its own activateTop, and this call has nothing left to do.
    top->loadViewIfNeeded();
    // viewDidLoad may have changed the stack; work with what is on top now.
    if (top != topViewController())
        return;
    for (ViewController* controller : std::as_const(m_stack))
        if (controller != top)
            controller->hide();
    syncBar();
    relayout();
    top->show();
    top->raise();
    // While the stack is off screen nobody is notified; showEvent catches up when it is shown.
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
    m_bar->setTitle(top ? top->title() : QString());
    m_bar->setRightItem(top ? top->navigationItem()->rightBarButtonItem() : nullptr);
    m_bar->setBackButtonVisible(m_stack.size() > 1);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    m_barHidden = hidden;
    const int target = hidden ? 0 : NavigationBar::kHeight;
    // A running slide is stopped first and the new one starts from the height reached: reversed at
    // 20 on the way out, the bar grows from 20 to 44 without a jump.
    m_barAnimation->stop();
    if (!animated || m_barHeight == target) {
        // Needed even at the target height, because the bar's visibility also depends on
        // m_barHidden, which may just have changed.
        setBarHeight(target);
        return;
    }
    m_bar->show();
    m_barAnimation->setStartValue(m_barHeight);
    m_barAnimation->setEndValue(target);
    m_barAnimation->start();
}

bool NavigationController::isNavigationBarAnimating() const {
    return m_barAnimation->state() == QAbstractAnimation::Running;
}

void NavigationController::setBarHeight(int height) {
    m_barHeight = height;
    // Height 0 has two meanings: at the start of a slide in the bar must stay shown, at the end of
    // a slide out it is hidden and its buttons leave the Tab order.
    m_bar->setVisible(height > 0 || !m_barHidden);
    relayout();
}

// At a window height of 640 and a bar of 44 the screen gets y 44 and height 596; it is resized at
// every step of a slide. A window lower than the bar leaves it height 0.
void NavigationController::relayout() {
    m_bar->setGeometry(0, 0, width(), m_barHeight);
    if (ViewController* top = topViewController())
        top->setGeometry(0, m_barHeight, width(), std::max(0, height() - m_barHeight));
}

QSize NavigationController::sizeHint() const {
    QSize hint = defaultWindowSize;
    if (ViewController* top = topViewController())
        hint = hint.expandedTo(top->sizeHint() + QSize(0, m_barHeight));
    return hint;
}

void NavigationController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, as when a minimised window is restored;
    // the screen had already appeared.
    if (event->spontaneous())
        return;
    // First showing of a screen not built yet. This widget already counts as visible here, so
    // activateTop sends the notification, and going on would send a second one.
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
