/*
 * Shows a title between two buttons that start out hidden, and turns their clicks into a signal
 * (back) or a call to the current item's trigger (right). The item is watched rather than owned:
 * each change it reports copies its title and enabled state to the button. Every setter ends in
 * relayout, since a new text or a button that comes or goes changes the room left for the title.
 * The bar's height is set from outside and may be less than kHeight during a slide.
 */
#include "toolkit/NavigationBar.h"

#include "toolkit/BarButton.h"
#include "toolkit/BarButtonItem.h"
#include "toolkit/ButtonText.h"
#include "toolkit/Style.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

namespace toolkit {

namespace {

// The bar's layout and type, in points as on the phone.
constexpr int sideMargin = 8;      // at either end and beside the title
constexpr int backLeastWidth = 32; // the back chevron's target
constexpr qreal buttonTextSize = 17;
constexpr qreal titleSize = 17;
constexpr qreal chevronSize = 28;

BarButton* makeBarButton(QWidget* parent, const QString& name) {
    auto* button = new BarButton(parent);
    button->setObjectName(name);
    // Tab reaches them, a click leaves the focus where it was; the
    // navigation controller also answers their keyboard shortcuts.
    button->setFocusPolicy(Qt::TabFocus);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFont(systemFont(buttonTextSize));
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, systemBlue());
    button->setPalette(palette);
    // Hidden explicitly, or the button would appear together with the bar when that is first
    // shown.
    button->hide();
    return button;
}

} // namespace

NavigationBar::NavigationBar(QWidget* parent)
    : QWidget(parent)
    , m_title(new EmojiLabel(this))
    , m_back(makeBarButton(this, QStringLiteral("navigationBarBackButton")))
    , m_right(makeBarButton(this, QStringLiteral("navigationBarRightButton"))) {
    setObjectName(QStringLiteral("navigationBar"));
    m_title->setObjectName(QStringLiteral("navigationBarTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(systemFont(titleSize, QFont::DemiBold));
    m_back->setText(QStringLiteral("\u2039"));
    m_back->setFont(systemFont(chevronSize));
    m_back->setAccessibleName(tr("返回"));
    connect(m_back, &QToolButton::clicked, this, &NavigationBar::backRequested);
    // The item is looked up at the click, so this one connection serves whichever item is set, and
    // a deleted one reads as null.
    connect(m_right, &QToolButton::clicked, this, [this] {
        if (m_rightItem)
            m_rightItem->trigger();
    });
}

void NavigationBar::setTitle(const QString& title) {
    m_title->setText(title);
    relayout();
}

BarButtonItem* NavigationBar::rightItem() const {
    return m_rightItem;
}

QString NavigationBar::title() const {
    return m_title->text();
}

void NavigationBar::setBackButtonVisible(bool visible) {
    m_back->setVisible(visible);
    relayout();
}

void NavigationBar::setRightItem(BarButtonItem* item) {
    // The controller hands over the same item at each refresh. Without this, every pass would add
    // another connection, and an item taken off the bar would go on refreshing it.
    if (m_rightItem)
        disconnect(m_rightItem, nullptr, this, nullptr);
    m_rightItem = item;
    if (item)
        connect(item, &BarButtonItem::changed, this, &NavigationBar::syncRightItem);
    syncRightItem();
}

void NavigationBar::syncRightItem() {
    if (!m_rightItem) {
        m_right->hide();
        relayout();
        return;
    }
    m_right->setText(literalButtonText(m_rightItem->title()));
    // A screen reader gets the title as the item holds it, not the form prepared for drawing on
    // the button.
    m_right->setAccessibleName(m_rightItem->title());
    m_right->setEnabled(m_rightItem->isEnabled());
    m_right->show();
    relayout();
}

void NavigationBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Example: at a width of 400, with a back button 32 wide and a right one 60 wide, side is max(40,
// 68) = 68. The title gets 400 - 2 * (68 + 8) = 248, starting at 76, so it stays centred and
// clears the wider button.
void NavigationBar::relayout() {
    const int h = kHeight;
    // The contents keep their full height and hang from the bottom edge: at a bar height of 20,
    // top is -24 and the upper part is cut off.
    const int top = height() - h; // the bar slides up when it hides
    int side = 0;
    // isHidden asks about the button alone; isVisible would also be false while the bar or its
    // window is not shown, and the button would get no place.
    if (!m_back->isHidden()) {
        const int w = std::max(m_back->sizeHint().width(), backLeastWidth);
        m_back->setGeometry(sideMargin, top, w, h);
        side = std::max(side, sideMargin + w);
    }
    if (!m_right->isHidden()) {
        const int w = m_right->sizeHint().width();
        m_right->setGeometry(width() - sideMargin - w, top, w, h);
        side = std::max(side, sideMargin + w);
    }
    // Centred on the bar, not between the buttons, as on the phone.
    const int titleWidth = std::max(0, width() - 2 * (side + sideMargin));
    m_title->setGeometry((width() - titleWidth) / 2, top, titleWidth, h);
}

void NavigationBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(249, 249, 249, 240));
    // The hairline sits on the current bottom edge, so it moves along with a slide.
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(0, 0, 0, 76));
}

} // namespace toolkit
