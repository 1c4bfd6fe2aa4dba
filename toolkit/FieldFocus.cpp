/*
 * Swaps the focus event that a Tab brings to a line edit for one with a neutral reason, in an
 * event filter owned by the field itself.
 */
#include "toolkit/FieldFocus.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>

namespace toolkit {

namespace {

class CaretKeeper final : public QObject {
public:
    explicit CaretKeeper(QLineEdit& field)
        : QObject(&field) {
        field.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
            return false;
        // The same focus, for a reason that leaves the text as it is.
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        // This event passes the same filter again, but its reason is neither Tab nor Backtab, so
        // it goes straight through and the nesting ends there.
        QCoreApplication::sendEvent(watched, &plain);
        // The Tab event stops here; passed on, it would still select all.
        return true;
    }
};

} // namespace

void keepCaretOnTab(QLineEdit& field) {
    new CaretKeeper(field);
}

} // namespace toolkit
