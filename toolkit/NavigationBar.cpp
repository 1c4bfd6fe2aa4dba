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
    button->hide();
    return button;
}

} // namespace

NavigationBar::NavigationBar(QWidget* parent)
    : QWidget(parent)
    , title_(new EmojiLabel(this))
    , back_(makeBarButton(this, QStringLiteral("navigationBarBackButton")))
    , right_(makeBarButton(this, QStringLiteral("navigationBarRightButton"))) {
    setObjectName(QStringLiteral("navigationBar"));
    title_->setObjectName(QStringLiteral("navigationBarTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(systemFont(titleSize, QFont::DemiBold));
    back_->setText(QStringLiteral("\u2039"));
    back_->setFont(systemFont(chevronSize));
    back_->setAccessibleName(tr("返回"));
    connect(back_, &QToolButton::clicked, this, &NavigationBar::backRequested);
    connect(right_, &QToolButton::clicked, this, [this] {
        if (rightItem_)
            rightItem_->trigger();
    });
}

void NavigationBar::setTitle(const QString& title) {
    title_->setText(title);
    relayout();
}

BarButtonItem* NavigationBar::rightItem() const {
    return rightItem_;
}

QString NavigationBar::title() const {
    return title_->text();
}

void NavigationBar::setBackButtonVisible(bool visible) {
    back_->setVisible(visible);
    relayout();
}

void NavigationBar::setRightItem(BarButtonItem* item) {
    if (rightItem_)
        disconnect(rightItem_, nullptr, this, nullptr);
    rightItem_ = item;
    if (item)
        connect(item, &BarButtonItem::changed, this, &NavigationBar::syncRightItem);
    syncRightItem();
}

void NavigationBar::syncRightItem() {
    if (!rightItem_) {
        right_->hide();
        relayout();
        return;
    }
    right_->setText(literalButtonText(rightItem_->title()));
    right_->setAccessibleName(rightItem_->title());
    right_->setEnabled(rightItem_->isEnabled());
    right_->show();
    relayout();
}

void NavigationBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void NavigationBar::relayout() {
    const int h = kHeight;
    const int top = height() - h; // the bar slides up when it hides
    int side = 0;
    if (!back_->isHidden()) {
        const int w = std::max(back_->sizeHint().width(), backLeastWidth);
        back_->setGeometry(sideMargin, top, w, h);
        side = std::max(side, sideMargin + w);
    }
    if (!right_->isHidden()) {
        const int w = right_->sizeHint().width();
        right_->setGeometry(width() - sideMargin - w, top, w, h);
        side = std::max(side, sideMargin + w);
    }
    // Centred on the bar, not between the buttons, as on the phone.
    const int titleWidth = std::max(0, width() - 2 * (side + sideMargin));
    title_->setGeometry((width() - titleWidth) / 2, top, titleWidth, h);
}

void NavigationBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(249, 249, 249, 240));
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(0, 0, 0, 76));
}

} // namespace toolkit
