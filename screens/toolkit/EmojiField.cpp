#include "toolkit/EmojiField.h"

#include "toolkit/EmojiSpans.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <optional>

namespace toolkit {

namespace {

class EmojiFormats final : public QObject {
public:
    explicit EmojiFormats(QLineEdit& field)
        : QObject(&field)
        , m_field(field) {
        field.installEventFilter(this);
        connect(&field, &QLineEdit::textChanged, this, &EmojiFormats::schedule);
        schedule();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The input method's own events: a preedit on screen is its to draw,
        // and whatever it sent replaced the formats set so far.
        if (watched == &m_field && event->type() == QEvent::InputMethod && !m_sending) {
            m_composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
            m_applied.reset();
            schedule();
        }
        return false;
    }

private:
    // After the change under way: the field's line control lays its text out
    // again once it has emitted textChanged, and an input method event sent
    // from within would interleave with that.
    void schedule() {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &EmojiFormats::apply, Qt::QueuedConnection);
    }

    void apply() {
        m_scheduled = false;
        if (m_composing)
            return;
        const QString text = m_field.text();
        QList<EmojiSpan> spans = findEmojiSpans(text);
        // The formats stand at positions of the text: while the spans are
        // where they were (typing after the last emoji, or a text without
        // any), those in place are still right and the field is not laid
        // out a second time.
        if (m_applied == spans)
            return;
        QList<QInputMethodEvent::Attribute> attributes;
        attributes.reserve(spans.size());
        const int cursor = m_field.cursorPosition();
        const QTextCharFormat format = emojiFormat();
        for (const EmojiSpan& span : std::as_const(spans))
            attributes.append({QInputMethodEvent::TextFormat, static_cast<int>(span.start) - cursor,
                               static_cast<int>(span.length), format});
        // No commit string, no preedit, no selection: the text, the cursor,
        // the selection and the undo history stay as they are.
        QInputMethodEvent event(QString(), attributes);
        m_sending = true;
        QCoreApplication::sendEvent(&m_field, &event);
        m_sending = false;
        m_applied = std::move(spans);
    }

    QLineEdit& m_field;
    std::optional<QList<EmojiSpan>> m_applied = QList<EmojiSpan>{}; // the spans formatted in the field
    bool m_composing = false;
    bool m_scheduled = false;
    bool m_sending = false;
};

} // namespace

void keepEmojiInColour(QLineEdit& field) {
    new EmojiFormats(field);
}

} // namespace toolkit
