#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>

namespace toolkit {

class AlertController;
class NavigationController;
class NavigationItem;
class PresentationLayer;

// A screen: the controller is its own root view. The navigation controller
// drives its lifecycle; outside one, its first show does.
class ViewController : public QWidget {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    // Runs viewDidLoad() the first time it is called, later calls do nothing.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return m_loaded; }

    QString title() const { return m_title; }
    void setTitle(const QString& title);

    NavigationItem* navigationItem() const { return m_navigationItem; }

    // The stack this controller is on, or nullptr.
    NavigationController* navigationController() const;

    // Shows the alert modally over this controller's window without any
    // nested event loop; takes ownership. While an alert is on screen a new
    // one waits and appears after it is dismissed.
    void presentViewController(AlertController* alert);
    // The alert on screen, or nullptr.
    AlertController* presentedViewController() const;
    // Alerts waiting behind the one on screen.
    qsizetype queuedAlertCount() const;

    // The widget that holds the keyboard focus while this screen is on top
    // and nothing is presented over it: given the focus when the screen
    // appears, after every alert and whenever it is enabled again. While it
    // is disabled the screen itself holds the focus, so that no typed key
    // reaches a button behind it.
    void setFirstResponder(QWidget* widget);
    QWidget* firstResponder() const { return m_firstResponder; }
    // Where the focus rests while the first responder is disabled: a named
    // control a screen reader can say, which no typed key sets off. Without
    // one, the screen itself.
    void setRestingResponder(QWidget* widget) { m_restingResponder = widget; }
    // Puts the focus back where it belongs; does nothing while an alert is
    // on screen or the screen is hidden.
    void restoreFocus();

Q_SIGNALS:
    void titleChanged(const QString& title);

protected:
    // Once, before the controller is first displayed.
    virtual void viewDidLoad();
    // On every appearance, including when a screen above it is removed.
    virtual void viewDidAppear(bool animated);

    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class NavigationController;
    friend class AlertController;

    void notifyDidAppear(bool animated);
    void setNavigationController(NavigationController* controller);
    // Called by an alert that was chosen: takes it off the screen and
    // presents the next one waiting.
    void dismissAlert(AlertController* alert);
    void presentNextAlert();
    // Removes every alert: the controller leaves its stack or is destroyed.
    void dismissAllAlerts();

    QString m_title;
    NavigationItem* m_navigationItem;
    QPointer<NavigationController> m_navigationController;
    QPointer<PresentationLayer> m_layer;
    QPointer<AlertController> m_presented;
    QPointer<QWidget> m_firstResponder;
    QPointer<QWidget> m_restingResponder;
    std::deque<QPointer<AlertController>> m_queue;
    bool m_loaded = false;
    bool m_loading = false;
};

} // namespace toolkit
