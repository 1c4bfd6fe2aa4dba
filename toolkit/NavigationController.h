#pragma once

#include <QList>
#include <QWidget>

class QVariantAnimation;

namespace toolkit {

class NavigationBar;
class ViewController;

// A stack of screens under a navigation bar; only the top one is shown, and
// its top edge is the safe-area top under the bar. The bar's buttons answer
// the keyboard through shortcuts: Alt+Left goes back, F10 presses the right
// bar button, neither while an alert is presented; Tab reaches them too.
class NavigationController : public QWidget {
    Q_OBJECT
public:
    explicit NavigationController(ViewController* rootViewController, QWidget* parent = nullptr);
    ~NavigationController() override;

    QList<ViewController*> viewControllers() const { return m_stack; }
    ViewController* topViewController() const { return m_stack.isEmpty() ? nullptr : m_stack.last(); }

    void pushViewController(ViewController* controller, bool animated);
    // The back button. The controller removed is deleted from the event loop,
    // so it may ask for its own removal. False when only the root is left.
    bool popViewController(bool animated);
    // Replaces the whole stack; the controllers left out are detached and
    // deleted at once. An empty list is ignored.
    void setViewControllers(const QList<ViewController*>& controllers, bool animated);

    void setNavigationBarHidden(bool hidden, bool animated);
    bool isNavigationBarHidden() const { return m_barHidden; }

    NavigationBar* navigationBar() const { return m_bar; }
    // Current height of the bar, between 0 and 44 while it animates.
    int navigationBarHeight() const { return m_barHeight; }
    bool isNavigationBarAnimating() const;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void adopt(ViewController* controller);
    void detach(ViewController* controller);
    // Shows the top controller, hides the others and refreshes the bar;
    // tells the top it appeared when it changed and the stack is on screen.
    void activateTop(ViewController* previousTop, bool animated);
    void syncBar();
    void relayout();
    void setBarHeight(int height);
    // The top screen, when nothing is presented over it.
    ViewController* idleTop() const;

    QList<ViewController*> m_stack;
    NavigationBar* m_bar;
    QVariantAnimation* m_barAnimation;
    int m_barHeight;
    bool m_barHidden = false;
};

} // namespace toolkit
