#include "toolkit/AlertController.h"

#include "toolkit/Accessibility.h"
#include "toolkit/BarButtonItem.h"
#include "toolkit/ButtonText.h"
#include "toolkit/EmojiLabel.h"
#include "toolkit/FocusRingButton.h"
#include "toolkit/Style.h"
#include "toolkit/ViewController.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMargins>
#include <QPainter>
#include <QPushButton>

namespace toolkit {

namespace {

// An alert's layout and type, in points as on the phone.
constexpr QMargins contentMargins{16, 18, 16, 8};
constexpr int textSpacing = 6;   // between the title, the message and the buttons
constexpr int buttonsTop = 8;    // above the first button
constexpr int buttonSpacing = 2; // between buttons
constexpr int buttonHeight = 40; // the least
constexpr qreal cornerRadius = 14;
constexpr qreal alertTitleSize = 17;
constexpr qreal sheetTitleSize = 13;
constexpr qreal messageSize = 13;
constexpr qreal actionSize = 17;

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new EmojiLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

AlertController::AlertController(const QString& title, const QString& message, Style preferredStyle,
                                 QWidget* parent)
    : QFrame(parent)
    , title_(title)
    , message_(message)
    , style_(preferredStyle)
    , layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("alertController"));
    setAttribute(Qt::WA_TranslucentBackground);
    ensureAccessibleRoles();
    setAccessibleName(title_);
    setAccessibleDescription(message_);
    layout_->setContentsMargins(contentMargins);
    layout_->setSpacing(textSpacing);
    if (!title_.isEmpty()) {
        auto* label = makeLabel(
            title_,
            systemFont(preferredStyle == Style::Alert ? alertTitleSize : sheetTitleSize, QFont::DemiBold),
            this);
        label->setObjectName(QStringLiteral("alertTitle"));
        layout_->addWidget(label);
    }
    if (!message_.isEmpty()) {
        auto* label = makeLabel(message_, systemFont(messageSize), this);
        label->setObjectName(QStringLiteral("alertMessage"));
        layout_->addWidget(label);
    }
    rebuildButtons();
}

AlertController::~AlertController() = default;

void AlertController::setSourceBarButtonItem(BarButtonItem* item) {
    source_ = item;
}

BarButtonItem* AlertController::sourceBarButtonItem() const {
    return source_;
}

void AlertController::addAction(AlertAction action) {
    actions_.append(std::move(action));
    rebuildButtons();
}

ViewController* AlertController::presentingViewController() const {
    return presenting_;
}

bool AlertController::isPresented() const {
    return presenting_ && presenting_->presentedViewController() == this;
}

void AlertController::rebuildButtons() {
    delete buttonBox_;
    buttons_.clear();
    buttonBox_ = new QWidget(this);
    // Two alert buttons sit side by side, everything else stacks; a sheet's
    // cancel button comes last.
    const bool sideBySide = style_ == Style::Alert && actions_.size() == 2;
    QBoxLayout* box = sideBySide ? static_cast<QBoxLayout*>(new QHBoxLayout(buttonBox_))
                                 : static_cast<QBoxLayout*>(new QVBoxLayout(buttonBox_));
    box->setContentsMargins(0, buttonsTop, 0, 0);
    box->setSpacing(buttonSpacing);
    QList<qsizetype> order;
    for (qsizetype i = 0; i < actions_.size(); ++i)
        if (style_ == Style::Alert || actions_[i].style != AlertAction::Style::Cancel)
            order.append(i);
    if (style_ == Style::ActionSheet)
        for (qsizetype i = 0; i < actions_.size(); ++i)
            if (actions_[i].style == AlertAction::Style::Cancel)
                order.append(i);
    for (qsizetype index : order) {
        const AlertAction& action = actions_[index];
        // Its ring shows which button Return presses as soon as the alert appears.
        auto* button = new FocusRingButton(literalButtonText(action.title), buttonBox_);
        button->setAccessibleName(action.title);
        button->setFlat(true);
        button->setMinimumHeight(buttonHeight);
        button->setFont(systemFont(actionSize, action.style == AlertAction::Style::Cancel ? QFont::DemiBold
                                                                                          : QFont::Normal));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText,
                         action.style == AlertAction::Style::Destructive ? systemRed() : systemBlue());
        button->setPalette(palette);
        button->setProperty("actionTitle", action.title);
        connect(button, &QPushButton::clicked, this, [this, index] { choose(index); });
        box->addWidget(button);
        buttons_.append(button);
    }
    layout_->addWidget(buttonBox_);
}

QPushButton* AlertController::buttonForAction(const QString& title) const {
    for (QPushButton* button : buttons_)
        if (button->property("actionTitle").toString() == title)
            return button;
    return nullptr;
}

bool AlertController::chooseAction(const QString& title) {
    for (qsizetype i = 0; i < actions_.size(); ++i) {
        if (actions_[i].title == title) {
            if (!isPresented() || chosen_)
                return false;
            choose(i);
            return true;
        }
    }
    return false;
}

bool AlertController::cancel() {
    for (qsizetype i = 0; i < actions_.size(); ++i) {
        if (actions_[i].style == AlertAction::Style::Cancel) {
            if (!isPresented() || chosen_)
                return false;
            choose(i);
            return true;
        }
    }
    return false;
}

bool AlertController::escape() {
    if (!isPresented() || chosen_)
        return false;
    if (cancel())
        return true;
    if (style_ == Style::Alert && actions_.size() == 1) {
        choose(0);
        return true;
    }
    if (style_ == Style::ActionSheet) {
        chosen_ = true;
        presenting_->dismissAlert(this);
        return true;
    }
    return false;
}

void AlertController::setPreferredAction(const QString& title) {
    preferred_ = title;
}

QString AlertController::preferredAction() const {
    for (const AlertAction& action : actions_)
        if (action.title == preferred_)
            return preferred_;
    for (const AlertAction& action : actions_)
        if (action.style != AlertAction::Style::Cancel)
            return action.title;
    return actions_.isEmpty() ? QString() : actions_.first().title;
}

void AlertController::focusPreferredAction() {
    if (QPushButton* button = buttonForAction(preferredAction()))
        button->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void AlertController::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            focused && buttons_.contains(focused))
            focused->click();
        else
            chooseAction(preferredAction());
        break;
    case Qt::Key_Escape:
        escape();
        break;
    case Qt::Key_Up:
        focusNextPrevChild(false);
        break;
    case Qt::Key_Down:
        focusNextPrevChild(true);
        break;
    default:
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool AlertController::focusNextPrevChild(bool next) {
    if (buttons_.isEmpty())
        return true;
    const qsizetype count = buttons_.size();
    const qsizetype current = buttons_.indexOf(qobject_cast<QPushButton*>(QApplication::focusWidget()));
    qsizetype target = current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : count - 1)) % count;
    buttons_[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void AlertController::choose(qsizetype index) {
    if (chosen_ || !isPresented() || index < 0 || index >= actions_.size())
        return;
    chosen_ = true;
    // The alert goes first; the handler runs afterwards from the event loop,
    // so it may present another alert or destroy the presenting screen.
    std::function<void()> handler = actions_[index].handler;
    QPointer<ViewController> presenter = presenting_;
    presenter->dismissAlert(this);
    if (handler)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [presenter, handler = std::move(handler)] {
                if (presenter)
                    handler();
            },
            Qt::QueuedConnection);
}

void AlertController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 252));
    painter.drawRoundedRect(rect(), cornerRadius, cornerRadius);
}

} // namespace toolkit
