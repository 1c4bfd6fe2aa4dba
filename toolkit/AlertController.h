#pragma once

#include "toolkit/AlertAction.h"

#include <QFrame>
#include <QList>
#include <QPointer>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace toolkit {

class BarButtonItem;
class ViewController;

// An alert or action sheet, shown by ViewController::presentViewController.
// Texts are shown as plain text.
class AlertController : public QFrame {
    Q_OBJECT
public:
    enum class Style { ActionSheet, Alert };

    AlertController(const QString& title, const QString& message, Style preferredStyle,
                    QWidget* parent = nullptr);
    ~AlertController() override;

    void addAction(AlertAction action);
    // Hides QWidget::actions(): an alert's actions are its buttons.
    const QList<AlertAction>& actions() const { return m_actions; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    Style preferredStyle() const { return m_style; }

    // Where a popover would point; stored, the desktop shows sheets at the bottom.
    void setSourceBarButtonItem(BarButtonItem* item);
    BarButtonItem* sourceBarButtonItem() const;

    // The controller that presents (or queued) this alert.
    ViewController* presentingViewController() const;
    bool isPresented() const;

    // Does what a click on the action's button does: dismisses the alert,
    // then runs the handler. False when no such action is on screen.
    bool chooseAction(const QString& title);
    // The cancel action's path, used for a tap outside a sheet.
    bool cancel();
    // Escape: the cancel action, else an alert's only action; a sheet
    // without either is dismissed with no handler run.
    bool escape();

    // The action that Return chooses when no button has the focus, and the
    // one focused when the alert appears: the one set, else the first that
    // is not the cancel action, else the first.
    void setPreferredAction(const QString& title);
    QString preferredAction() const;

    // The button of an action, for tests.
    QPushButton* buttonForAction(const QString& title) const;
    // Gives the preferred action's button the focus.
    void focusPreferredAction();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and the arrow keys go round the buttons, never out of the alert.
    bool focusNextPrevChild(bool next) override;

private:
    friend class ViewController;

    void rebuildButtons();
    void choose(qsizetype index);

    QString m_title;
    QString m_message;
    Style m_style;
    QList<AlertAction> m_actions;
    QPointer<BarButtonItem> m_source;
    QPointer<ViewController> m_presenting;
    QVBoxLayout* m_layout;
    QWidget* m_buttonBox = nullptr;
    QList<QPushButton*> m_buttons;
    QString m_preferred;
    bool m_chosen = false;
};

} // namespace toolkit
