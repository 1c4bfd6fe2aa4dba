#include "toolkit/TextFieldLimit.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QValidator>
#include <algorithm>

namespace toolkit {

namespace {

// Counts characters as a person does, not UTF-16 units: an emoji outside the
// Basic Multilingual Plane is one character, not two. What does not fit is
// cut from just before the caret, where a paste or a key has just put it.
class CharacterLimit final : public QValidator {
public:
    CharacterLimit(QObject* parent, std::function<void(const QString&)> tell)
        : QValidator(parent)
        , m_tell(std::move(tell)) {}

    State validate(QString& text, int& position) const override {
        qsizetype over = characterCount(text) - textFieldCapacity;
        if (over <= 0)
            return Acceptable;
        // Back from the caret, whole characters; then from the end.
        qsizetype end = std::clamp<qsizetype>(position, 0, text.size());
        qsizetype start = end;
        while (over > 0 && start > 0) {
            start -= start > 1 && text.at(start - 1).isLowSurrogate() && text.at(start - 2).isHighSurrogate()
                         ? 2
                         : 1;
            --over;
        }
        text.remove(start, end - start);
        position = static_cast<int>(start);
        while (over > 0 && !text.isEmpty()) {
            const qsizetype last = text.size() - 1;
            text.chop(last > 0 && text.at(last).isLowSurrogate() && text.at(last - 1).isHighSurrogate() ? 2
                                                                                                        : 1);
            --over;
        }
        position = std::min(position, static_cast<int>(text.size()));
        tellOnce();
        return Acceptable;
    }

private:
    // The field asks more than once per edit: one notice, after the edit.
    void tellOnce() const {
        if (m_telling || !m_tell)
            return;
        m_telling = true;
        QMetaObject::invokeMethod(
            const_cast<CharacterLimit*>(this),
            [this] {
                m_telling = false;
                m_tell(textFieldFullNotice());
            },
            Qt::QueuedConnection);
    }

    static qsizetype characterCount(const QString& text) {
        qsizetype count = text.size();
        for (qsizetype i = 1; i < text.size(); ++i)
            if (text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate())
                --count;
        return count;
    }

    std::function<void(const QString&)> m_tell;
    mutable bool m_telling = false;
};

} // namespace

QString textFieldFullNotice() {
    return QCoreApplication::translate("TextFieldLimit", "输入内容过长，最多 %1 个字，超出的部分未能输入")
        .arg(textFieldCapacity);
}

void limitTextField(QLineEdit& field, std::function<void(const QString&)> tell) {
    // The units of the longest text that fits: the field's own cut never
    // comes before the count of characters does.
    field.setMaxLength(2 * textFieldCapacity);
    field.setValidator(new CharacterLimit(&field, std::move(tell)));
}

} // namespace toolkit
