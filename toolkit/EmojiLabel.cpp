#include "toolkit/EmojiLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextOption>
#include <algorithm>
#include <limits>

namespace toolkit {

namespace {

constexpr int unbounded = std::numeric_limits<int>::max() / 4;

} // namespace

EmojiLabel::EmojiLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

bool EmojiLabel::drawsItself() const {
    if (textFormat() != Qt::PlainText)
        return false;
    return !m_emoji.spansOf(text()).isEmpty();
}

QMargins EmojiLabel::margins() const {
    const int m = margin();
    return contentsMargins() + QMargins(m, m, m, m);
}

const TextLines& EmojiLabel::linesFor(int width) const {
    const Key key{text(), std::max(1, width), wordWrap(), alignment(), layoutDirection()};
    if (key == m_key && m_lines.layout)
        return m_lines;
    QTextOption option(QStyle::visualAlignment(key.direction, key.alignment) & Qt::AlignHorizontal_Mask);
    option.setTextDirection(key.direction);
    // As QLabel breaks plain text: at word boundaries when it wraps, else only
    // where the text has its own line breaks.
    option.setWrapMode(key.wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    m_lines = layOutText(key.text, font(), option, key.width, m_emoji.spansOf(key.text));
    m_key = key;
    return m_lines;
}

QSize EmojiLabel::textSize(int width) const {
    if (text().isEmpty())
        return {0, 0};
    if (!drawsItself()) {
        // As QLabel measures the plain text it draws.
        const int flags =
            static_cast<int>(alignment()) | Qt::TextExpandTabs | (wordWrap() ? Qt::TextWordWrap : 0);
        return fontMetrics()
            .boundingRect(QRect(0, 0, wordWrap() ? std::max(1, width) : unbounded, unbounded), flags, text())
            .size();
    }
    // Unwrapped lines are as long whatever the measure: the lines drawn last serve.
    if (!wordWrap() && m_lines.layout && m_key.text == text() && !m_key.wrap)
        return m_lines.size;
    return linesFor(wordWrap() ? width : unbounded).size;
}

QSize EmojiLabel::sizeHint() const {
    if (!drawsItself())
        return QLabel::sizeHint();
    const QMargins m = margins();
    const int horizontal = m.left() + m.right();
    const int vertical = m.top() + m.bottom();
    QSize text = textSize(unbounded);
    if (wordWrap()) {
        // QLabel's choice of a pleasant measure for wrapped text, at most the
        // text's own length; the height is the one drawn at that measure.
        const int width = std::min(text.width(), QLabel::sizeHint().width() - horizontal);
        text = {width, textSize(width).height()};
    }
    return text + QSize(horizontal, vertical);
}

QSize EmojiLabel::minimumSizeHint() const {
    if (!drawsItself())
        return QLabel::minimumSizeHint();
    if (!wordWrap())
        return sizeHint();
    // Wrapped: the longest word wide, one line high, as QLabel has it.
    const QMargins m = margins();
    const QSize word = textSize(1);
    const QSize line = linesFor(unbounded).size;
    return {word.width() + m.left() + m.right(),
            std::min(line.height() + m.top() + m.bottom(), sizeHint().height())};
}

int EmojiLabel::heightForWidth(int width) const {
    if (!drawsItself())
        return QLabel::heightForWidth(width);
    const QMargins m = margins();
    return textSize(width - m.left() - m.right()).height() + m.top() + m.bottom();
}

void EmojiLabel::paintEvent(QPaintEvent* event) {
    if (!drawsItself()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    const TextLines& lines = linesFor(area.width());
    if (!lines.layout)
        return;
    int y = area.top();
    if (alignment() & Qt::AlignVCenter)
        y += (area.height() - lines.size.height()) / 2;
    else if (alignment() & Qt::AlignBottom)
        y += area.height() - lines.size.height();
    // The colour QLabel draws plain text in, disabled or not.
    painter.setPen(palette().color(foregroundRole()));
    lines.layout->draw(&painter, QPointF(area.left(), y));
}

void EmojiLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        m_key = {};
    QLabel::changeEvent(event);
}

} // namespace toolkit
