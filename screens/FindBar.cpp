/*
 * Builds the bar's widgets, turns typing, clicks and keys into signals, and keeps the bar in place
 * over the list. It does no searching itself: whoever listens to the signals reports the result
 * back through setCount. One event filter serves two watched objects, the viewport for its
 * geometry and the field for its keys.
 */
#include "FindBar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <toolkit/EmojiField.h>
#include <toolkit/FieldFocus.h>
#include <toolkit/HanFace.h>
#include <toolkit/Style.h>
#include <toolkit/TableView.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int barMargin = 8; // from the list's edges
constexpr int barHeight = 44;
constexpr qreal cornerRadius = 10;

QPushButton* makeButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(toolkit::systemFont(15));
    // Pointer targets: the keyboard stays in the find field.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(title);
    // As wide as its title: the field keeps the room on a phone-wide window.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(title) + 12);
    QPalette tint = button->palette();
    tint.setColor(QPalette::ButtonText, toolkit::systemBlue());
    button->setPalette(tint);
    return button;
}

} // namespace

FindBar::FindBar(toolkit::TableView* table)
    : QWidget(table)
    , m_field(new QLineEdit(this))
    , m_count(new QLabel(this)) {
    setObjectName(u"findBar"_s);
    m_field->setObjectName(u"findField"_s);
    m_field->setPlaceholderText(tr("查找消息"));
    m_field->setAccessibleName(tr("查找消息"));
    m_field->setFont(toolkit::withHanFaceNamed(toolkit::systemFont(15)));
    m_field->setClearButtonEnabled(true);
    m_field->installEventFilter(this);
    toolkit::keepEmojiInColour(*m_field);
    toolkit::keepCaretOnTab(*m_field);
    m_count->setObjectName(u"findCount"_s);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(toolkit::systemFont(13));
    QPalette secondary = m_count->palette();
    secondary.setColor(QPalette::WindowText, toolkit::secondaryLabelColor());
    m_count->setPalette(secondary);
    auto* previous = makeButton(tr("上一个"), this);
    auto* next = makeButton(tr("下一个"), this);
    auto* close = makeButton(tr("关闭"), this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(6);
    // The stretch of 1 gives the field all the width that the count and the buttons leave over.
    row->addWidget(m_field, 1);
    row->addWidget(m_count);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(close);

    // Signal joined to signal: textChanged also fires when the text is set by code or emptied with
    // the clear button, so listeners hear of those changes too.
    connect(m_field, &QLineEdit::textChanged, this, &FindBar::queryChanged);
    connect(previous, &QPushButton::clicked, this, &FindBar::previous);
    connect(next, &QPushButton::clicked, this, &FindBar::next);
    connect(close, &QPushButton::clicked, this, &FindBar::closeRequested);
    // The viewport, not the table: its frame is settled only after the
    // table's own resize has laid out the scroll bars.
    m_viewport = table->viewport();
    m_viewport->installEventFilter(this);
    setCount(0, 0);
    // The filter reports only later changes, so the first position is set by hand.
    place();
}

void FindBar::setCount(qsizetype current, qsizetype total) {
    m_count->setText(u"%1/%2"_s.arg(current).arg(total));
}

void FindBar::place() {
    if (!m_viewport)
        return;
    const QRect area = m_viewport->geometry();
    // The viewport's geometry is in the table's coordinates, and the table is the bar's parent, so
    // it needs no mapping. A viewport 360 wide at 0,0 puts the bar at 8,8 with width 344; one
    // narrower than 16 gives width 0, not a negative one.
    setGeometry(area.left() + barMargin, area.top() + barMargin, std::max(0, area.width() - 2 * barMargin),
                barHeight);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A test of the one bit, not of equality: the keypad's Enter carries a keypad modifier
            // of its own.
            if (key->modifiers() & Qt::ShiftModifier)
                Q_EMIT previous();
            else
                Q_EMIT next();
            // Consumed here, so the line edit never handles the key and it doesn't travel on to
            // the parent widgets.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Q_EMIT closeRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::paintEvent(QPaintEvent*) {
    // A white card with a hairline edge over the rows.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 67, 60), 1));
    painter.setBrush(Qt::white);
    // The one-pixel pen straddles the path, so half a pixel of inset keeps the whole edge inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}
