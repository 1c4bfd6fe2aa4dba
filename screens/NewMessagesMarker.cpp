/*
 * Keeps a pill-shaped button centred over the bottom of a table's viewport. rowsAddedBelow()
 * brings it up when the table is not at its bottom, and a click or a scroll bar change that ends
 * at the bottom takes it away. Its place is worked out afresh at each showing and each resize of
 * the table.
 */
#include "NewMessagesMarker.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <toolkit/Style.h>
#include <toolkit/TableView.h>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int bottomGap = 8; // above the list's bottom edge
constexpr int sidePadding = 12;
constexpr int pillHeight = 28;
} // namespace

NewMessagesMarker::NewMessagesMarker(toolkit::TableView* table)
    : QPushButton(tr("新消息"), table)
    , m_table(table) {
    setObjectName(u"newMessagesMarker"_s);
    setFont(toolkit::systemFont(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // A pointer target: the keyboard stays in the input field.
    setFocusPolicy(Qt::NoFocus);
    hide();
    // The marker is a child of the table but in no layout, so it must watch the table's resizes to
    // move along.
    table->installEventFilter(this);
    QObject::connect(this, &QPushButton::clicked, this, &NewMessagesMarker::scrollToNewest);
    QScrollBar* bar = table->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, this, &NewMessagesMarker::hideAtBottom);
    // The range can change while the value stays, and that too may leave the list at its bottom.
    QObject::connect(bar, &QScrollBar::rangeChanged, this, &NewMessagesMarker::hideAtBottom);
}

void NewMessagesMarker::rowsAddedBelow() {
    if (m_table->isAtBottom())
        return;
    place();
    show();
    raise();
}

void NewMessagesMarker::hideAtBottom() {
    if (isVisible() && m_table->isAtBottom())
        hide();
}

void NewMessagesMarker::scrollToNewest() {
    const int rows = m_table->numberOfRows();
    // An empty table has no last row: rows - 1 would be -1.
    if (rows > 0)
        m_table->scrollToRow({0, rows - 1}, toolkit::ScrollPosition::Bottom, true);
    hide();
}

void NewMessagesMarker::place() {
    const int width = fontMetrics().horizontalAdvance(text()) + 2 * sidePadding;
    const QRect area = m_table->viewport()->geometry();
    // QRect::bottom() is top + height - 1, hence the + 1. In a viewport 600 high from 0, the
    // pill's top is 599 + 1 - 8 - 28 = 564, which leaves 8 below it.
    setGeometry(area.left() + (area.width() - width) / 2, area.bottom() + 1 - bottomGap - pillHeight, width,
                pillHeight);
}

bool NewMessagesMarker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table && event->type() == QEvent::Resize)
        place();
    return QPushButton::eventFilter(watched, event);
}

void NewMessagesMarker::paintEvent(QPaintEvent*) {
    // A pill in the system blue with a white title.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? toolkit::systemBlue().darker(115) : toolkit::systemBlue());
    const QRectF pill = QRectF(rect());
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}
