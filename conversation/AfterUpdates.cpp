#include "AfterUpdates.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <utility>

namespace {

// Waits behind the updates at their own low priority, then once more behind
// what they queued at the normal one.
class LowPriorityCall : public QObject {
public:
    LowPriorityCall(QObject* context, std::function<void()> call)
        : QObject(context)
        , m_call(std::move(call)) {}

    bool event(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        deleteLater();
        QMetaObject::invokeMethod(parent(), std::exchange(m_call, {}), Qt::QueuedConnection);
        return true;
    }

private:
    std::function<void()> m_call;
};

} // namespace

void callAfterUpdates(QObject* context, std::function<void()> call) {
    QCoreApplication::postEvent(new LowPriorityCall(context, std::move(call)), new QEvent(QEvent::User),
                                Qt::LowEventPriority);
}
