#include "toolkit/EmojiField.h"

#include "toolkit/EmojiSpans.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <optional>

namespace toolkit {

namespace {

// Part of a run of emoji, formatted while the run stands as it was found.
struct Piece {
    EmojiSpan run;
    EmojiSpan part;
};

// The positions of the text a field may show: its cursor is always in view,
// so nothing farther from it than the field is wide can be. Measured on the
// field's own layout, from where the cursor stands now.
std::pair<qsizetype, qsizetype> reachOf(QLineEdit& field) {
    const QRect cursor = field.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int width = field.width();
    const int y = cursor.center().y();
    const qsizetype left = field.cursorPositionAt({cursor.x() - width, y});
    const qsizetype right = field.cursorPositionAt({cursor.x() + width, y});
    return std::minmax(left, right); // a right-to-left text runs the other way
}

// The whole clusters of `run` that reach into [from, to).
EmojiSpan clusterCut(const QString& text, EmojiSpan run, qsizetype from, qsizetype to) {
    if (run.start >= from && run.start + run.length <= to)
        return run;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme,
                                 QStringView(text).sliced(run.start, run.length));
    qsizetype start = -1;
    qsizetype end = 0;
    for (qsizetype at = 0, next = clusters.toNextBoundary(); next >= 0;
         at = next, next = clusters.toNextBoundary()) {
        if (run.start + next <= from)
            continue;
        if (run.start + at >= to)
            break;
        if (start < 0)
            start = at;
        end = next;
    }
    return start < 0 ? EmojiSpan{} : EmojiSpan{run.start + start, end - start};
}

// The emoji of `runs` (in text order) within [from, to), whole clusters.
QList<Piece> piecesWithin(const QString& text, const QList<EmojiSpan>& runs, qsizetype from, qsizetype to) {
    QList<Piece> pieces;
    auto run =
        std::ranges::upper_bound(runs, from, {}, [](const EmojiSpan& s) { return s.start + s.length; });
    for (; run != runs.end() && run->start < to; ++run)
        if (const EmojiSpan part = clusterCut(text, *run, from, to); part.length > 0)
            pieces.append({*run, part});
    return pieces;
}

bool contains(EmojiSpan outer, EmojiSpan inner) {
    return inner.start >= outer.start && inner.start + inner.length <= outer.start + outer.length;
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
        if (watched != &m_field)
            return false;
        switch (event->type()) {
        case QEvent::InputMethod:
            // The input method's own events: a preedit on screen is its to
            // draw, and whatever it sent replaced the formats set so far.
            if (!m_sending) {
                m_composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
                m_applied.reset();
                schedule();
            }
            break;
        case QEvent::Resize:
        case QEvent::FontChange:
            schedule(); // more or less of the text in view
            break;
        default:
            break;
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

    // Whether the formats in place still draw every emoji of `wanted` in
    // colour and nothing else: each stands on a run the text still holds
    // unchanged, and together they cover the emoji in reach.
    bool inPlace(const QList<EmojiSpan>& runs, const QList<Piece>& wanted) const {
        if (!m_applied)
            return false;
        const bool standing = std::ranges::all_of(*m_applied, [&](const Piece& piece) {
            const auto run = std::ranges::lower_bound(runs, piece.run.start, {}, &EmojiSpan::start);
            return run != runs.end() && *run == piece.run;
        });
        return standing && std::ranges::all_of(wanted, [&](const Piece& piece) {
                   return std::ranges::any_of(
                       *m_applied, [&](const Piece& done) { return contains(done.part, piece.part); });
               });
    }

    void apply() {
        m_scheduled = false;
        if (m_composing)
            return;
        const QString text = m_field.text();
        const QList<EmojiSpan>& runs = m_emoji.spansOf(text);
        // Only the emoji the field can show are formatted: each colour glyph
        // costs every layout and paint of the field, and a format moved by a
        // key typed before it costs a second layout of the whole text.
        const auto [from, to] = reachOf(m_field);
        QList<Piece> wanted = piecesWithin(text, runs, from, to);
        if (inPlace(runs, wanted))
            return;
        const int cursor = m_field.cursorPosition();
        QList<QInputMethodEvent::Attribute> attributes;
        attributes.reserve(wanted.size());
        const QTextCharFormat format = emojiFormat();
        for (const Piece& piece : std::as_const(wanted))
            attributes.append({QInputMethodEvent::TextFormat, static_cast<int>(piece.part.start) - cursor,
                               static_cast<int>(piece.part.length), format});
        // No commit string, no preedit, no selection: the text, the cursor,
        // the selection and the undo history stay as they are.
        QInputMethodEvent event(QString(), attributes);
        m_sending = true;
        QCoreApplication::sendEvent(&m_field, &event);
        m_sending = false;
        m_applied = std::move(wanted);
    }

    QLineEdit& m_field;
    EmojiSpansOfText m_emoji;
    std::optional<QList<Piece>> m_applied = QList<Piece>{}; // the emoji formatted in the field
    bool m_composing = false;
    bool m_scheduled = false;
    bool m_sending = false;
};

} // namespace

void keepEmojiInColour(QLineEdit& field) {
    new EmojiFormats(field);
}

} // namespace toolkit
