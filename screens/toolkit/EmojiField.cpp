#include "toolkit/EmojiField.h"

#include "toolkit/EmojiSpans.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <algorithm>
#include <optional>

namespace toolkit {

namespace {

// The emoji formatted at once: those nearest the cursor, more than a field
// shows. A colour glyph costs the layout tens of microseconds each time the
// field lays its text out (on every key), so a field full of emoji would
// take a frame or more per key if all of them were formatted; the ones
// beyond, out of sight, keep the text font's outline, which is as wide.
constexpr qsizetype formattedAtOnce = 32;

// The spans of `spans` (in text order) nearest `cursor`, at most formattedAtOnce.
QList<EmojiSpan> nearest(const QList<EmojiSpan>& spans, qsizetype cursor) {
    if (spans.size() <= formattedAtOnce)
        return spans;
    const auto after = std::ranges::lower_bound(spans, cursor, {}, &EmojiSpan::start);
    const qsizetype first = std::clamp<qsizetype>((after - spans.begin()) - formattedAtOnce / 2, 0,
                                                  spans.size() - formattedAtOnce);
    return spans.sliced(first, formattedAtOnce);
}

class EmojiFormats final : public QObject {
public:
    explicit EmojiFormats(QLineEdit& field)
        : QObject(&field)
        , m_field(field) {
        field.installEventFilter(this);
        connect(&field, &QLineEdit::textChanged, this, &EmojiFormats::schedule);
        // The cursor takes the text in view with it.
        connect(&field, &QLineEdit::cursorPositionChanged, this, &EmojiFormats::schedule);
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
        const int cursor = m_field.cursorPosition();
        QList<EmojiSpan> spans = nearest(m_emoji.spansOf(m_field.text()), cursor);
        // The formats stand at positions of the text: while the spans are
        // where they were (typing after the last emoji, or a text without
        // any), those in place are still right and the field is not laid
        // out a second time.
        if (m_applied == spans)
            return;
        QList<QInputMethodEvent::Attribute> attributes;
        attributes.reserve(spans.size());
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
    EmojiSpansOfText m_emoji;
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
