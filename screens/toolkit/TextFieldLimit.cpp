#include "toolkit/TextFieldLimit.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace toolkit {

namespace {

bool isFull(const QLineEdit& field) {
    return field.text().size() >= field.maxLength();
}

// Sees the keys that a full field drops.
class FullFieldWatcher final : public QObject {
public:
    FullFieldWatcher(QLineEdit& field, std::function<void(const QString&)> tell)
        : QObject(&field)
        , field_(field)
        , tell_(std::move(tell)) {
        field.installEventFilter(this);
        // A paste or drop that filled the field may have been cut.
        connect(&field, &QLineEdit::textEdited, this, [this] {
            if (isFull(field_))
                tell_(textFieldFullNotice());
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &field_ && event->type() == QEvent::KeyPress && isFull(field_) &&
            !field_.hasSelectedText()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool typesText = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                                   !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
            if (typesText)
                tell_(textFieldFullNotice());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit& field_;
    std::function<void(const QString&)> tell_;
};

} // namespace

QString textFieldFullNotice() {
    return QStringLiteral("输入内容过长，最多 %1 个字，超出的部分未能输入").arg(textFieldCapacity);
}

void keepEverythingTyped(QLineEdit& field, std::function<void(const QString&)> tell) {
    field.setMaxLength(textFieldCapacity);
    new FullFieldWatcher(field, std::move(tell));
}

} // namespace toolkit
