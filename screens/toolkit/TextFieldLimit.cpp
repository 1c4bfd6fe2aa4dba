#include "toolkit/TextFieldLimit.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace toolkit {

QString textFieldFullNotice() {
    return QCoreApplication::translate("TextFieldLimit", "输入内容过长，最多 %1 个字，超出的部分未能输入")
        .arg(textFieldCapacity);
}

void limitTextField(QLineEdit& field, std::function<void(const QString&)> tell) {
    field.setMaxLength(textFieldCapacity);
    // The field says so itself when it drops what did not fit.
    QObject::connect(&field, &QLineEdit::inputRejected, &field,
                     [tell = std::move(tell)] { tell(textFieldFullNotice()); });
}

} // namespace toolkit
