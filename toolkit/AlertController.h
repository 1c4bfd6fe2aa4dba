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
    const QList<AlertAction>& actions() const { return actions_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    Style preferredStyle() const { return style_; }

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

    QString title_;
    QString message_;
    Style style_;
    QList<AlertAction> actions_;
    QPointer<BarButtonItem> source_;
    QPointer<ViewController> presenting_;
    QVBoxLayout* layout_;
    QWidget* buttonBox_ = nullptr;
    QList<QPushButton*> buttons_;
    QString preferred_;
    bool chosen_ = false;
};

} // namespace toolkit
