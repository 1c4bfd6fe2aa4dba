// The conversation screen: widget set-up, layout and the table's data source.
#include "BubbleCell.h"
#include "ChatViewController.h"
#include "NewMessagesMarker.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <toolkit/Announcer.h>
#include <toolkit/BarButtonItem.h>
#include <toolkit/EmojiField.h>
#include <toolkit/FieldFocus.h>
#include <toolkit/FieldHint.h>
#include <toolkit/HanFace.h>
#include <toolkit/NavigationItem.h>
#include <toolkit/Style.h>
#include <toolkit/TableView.h>
#include <toolkit/TextFieldLimit.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Distances of the screen, in points.
constexpr int statusTop = 4;   // below the safe-area top
constexpr int statusSide = 16; // from the left and right edges
constexpr int tableGap = 4;    // between the status line and the table
constexpr int barHeight = 56;  // the input bar, pinned to the bottom
constexpr int barSide = 12;    // field and button from the bar's edges
constexpr int fieldHeight = 36;
constexpr int fieldToButton = 8;
constexpr int buttonWidth = 56;

// Places its parent's children by a function of the parent's rectangle. The
// screen's frames are fixed distances rather than the stretch and spacing of
// box layouts, so they are computed outright; Qt still runs the function on
// every resize and whenever a child's size hint changes.
class FrameLayout final : public QLayout {
public:
    using Place = std::function<void(const QRect&)>;

    FrameLayout(QWidget* parent, Place place)
        : QLayout(parent)
        , m_place(std::move(place)) {
        setContentsMargins(0, 0, 0, 0);
        setSizeConstraint(QLayout::SetNoConstraint);
    }

    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        m_place(rect);
    }
    QSize sizeHint() const override { return {}; }
    // Holds no items: the children it places stay plain children.
    void addItem(QLayoutItem* item) override { delete item; }
    QLayoutItem* itemAt(int) const override { return nullptr; }
    QLayoutItem* takeAt(int) override { return nullptr; }
    int count() const override { return 0; }

private:
    Place m_place;
};

// Behind the bubbles, and the list's own: an opaque list is repainted alone
// when it scrolls, without the screen beneath it.
QColor screenBackground() {
    return toolkit::rgba(0.95, 0.96, 0.98, 1);
}

void setBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

// Who wrote a message, as a screen reader says it.
QString ChatViewController::spokenAuthor(const ChatAPI::Message& message) {
    switch (BubbleCell::kindOf(message.role)) {
    case BubbleCell::Kind::Visitor:
        return tr("我");
    case BubbleCell::Kind::System:
        return tr("系统");
    case BubbleCell::Kind::Agent:
        break;
    }
    return message.agent.isEmpty() ? tr("客服") : message.agent;
}

namespace {

// What a screen reader says for a row: author, text and time.
QString spokenRow(const ChatAPI::Message& message) {
    const QString text = BubbleCell::shownText(message);
    switch (BubbleCell::kindOf(message.role)) {
    case BubbleCell::Kind::Visitor:
        return ChatViewController::tr("我：%1（%2）").arg(text, message.time);
    case BubbleCell::Kind::System:
        return ChatViewController::tr("系统：%1（%2）").arg(text, message.time);
    case BubbleCell::Kind::Agent:
        break;
    }
    if (message.agent.isEmpty())
        return ChatViewController::tr("客服：%1（%2）").arg(text, message.time);
    return ChatViewController::tr("%1：%2（%3）", "an agent's message: name, text, time")
        .arg(message.agent, text, message.time);
}

} // namespace

void ChatViewController::viewDidLoad() {
    toolkit::ViewController::viewDidLoad();
    setBackground(this, screenBackground());
    // Files dropped anywhere on the screen are refused in words.
    setAcceptDrops(true);

    auto* menu = new toolkit::BarButtonItem(tr("菜单"));
    QObject::connect(menu, &toolkit::BarButtonItem::triggered, this, &ChatViewController::showMenu);
    navigationItem()->setRightBarButtonItem(menu);

    m_statusLabel->setFont(toolkit::systemFont(12));
    m_statusLabel->setTextFormat(Qt::PlainText);
    QPalette secondary = m_statusLabel->palette();
    secondary.setColor(QPalette::WindowText, toolkit::secondaryLabelColor());
    m_statusLabel->setPalette(secondary);

    m_table->setDataSource(this);
    m_table->setBackgroundColor(screenBackground());
    m_table->registerCellClass<BubbleCell>(u"msg"_s);
    m_table->setKeyboardDismissMode(toolkit::KeyboardDismissMode::Interactive);
    m_table->setEstimatedRowHeight(BubbleCell::typicalRowHeight());
    // Once the work under way is done: while a start waits for the network.
    QTimer::singleShot(0, this, [] { BubbleCell::loadFaces(); });
    m_table->setAccessibleName(tr("消息"));
    // The list never holds the keyboard: Tab goes between the field and the
    // button, and the field scrolls the list by its keys.
    m_table->setFocusPolicy(Qt::NoFocus);

    auto* inputBar = new QWidget;
    setBackground(inputBar, Qt::white);

    m_input->setFont(toolkit::withHanFaceNamed(toolkit::systemFont(15)));
    // The rounded-rectangle border of a phone's text field; greyed while it
    // takes no text.
    m_input->setStyleSheet(u"QLineEdit { border: 1px solid rgba(60, 60, 67, 0.29); border-radius: 6px;"
                           " padding: 0 8px; background: white; }"
                           " QLineEdit:disabled { background: rgb(238, 238, 240);"
                           " color: rgba(60, 60, 67, 0.3); }"_s);
    QObject::connect(m_input, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
    m_input->setAccessibleName(tr("输入消息"));
    toolkit::limitTextField(*m_input, [this](const QString& notice) { showNotice(notice); });
    toolkit::keepEmojiInColour(*m_input);
    toolkit::keepCaretOnTab(*m_input);
    toolkit::keepPlaceholderWhenGreyed(*m_input);

    // A system-type button: a tinted title on no background.
    m_sendBtn->setText(tr("发送"));
    m_sendBtn->setFont(toolkit::systemFont(16, QFont::DemiBold));
    m_sendBtn->setFlat(true);
    // Tinted while it can send; the disabled group keeps a grey title.
    QPalette tint = m_sendBtn->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        tint.setColor(group, QPalette::ButtonText, toolkit::systemBlue());
    tint.setColor(QPalette::Disabled, QPalette::ButtonText, toolkit::disabledLabelColor());
    m_sendBtn->setPalette(tint);
    m_sendBtn->setCursor(Qt::PointingHandCursor);
    QObject::connect(m_sendBtn, &QPushButton::clicked, this, &ChatViewController::sendTapped);
    m_sendBtn->setAccessibleName(tr("发送"));
    // Tab reaches the button (its ring shows it), a click leaves the focus in
    // the field; after a send from the keyboard the focus goes back to the
    // field as well.
    m_sendBtn->setFocusPolicy(Qt::TabFocus);
    QObject::connect(m_sendBtn, &QPushButton::clicked, this, &ChatViewController::restoreFocus);

    // The widgets may have been made before this screen was shown: children
    // added now are shown explicitly.
    for (QWidget* child : std::initializer_list<QWidget*>{m_statusLabel, m_table, inputBar}) {
        child->setParent(this);
        child->show();
    }
    for (QWidget* child : std::initializer_list<QWidget*>{m_input, m_sendBtn}) {
        child->setParent(inputBar);
        child->show();
    }

    // The root's frames: the status line 4 below the safe-area top (this
    // widget's top edge), inset 16, as high as its text; the bar 56 high at
    // the bottom, full width; the table between them, 4 below the status line.
    new FrameLayout(this, [this, inputBar](const QRect& root) {
        const int statusHeight = m_statusLabel->sizeHint().height();
        m_statusLabel->setGeometry(root.left() + statusSide, root.top() + statusTop,
                                   std::max(0, root.width() - 2 * statusSide), statusHeight);
        const int barTop = root.bottom() + 1 - barHeight;
        inputBar->setGeometry(root.left(), barTop, root.width(), barHeight);
        const int tableTop = root.top() + statusTop + statusHeight + tableGap;
        m_table->setGeometry(root.left(), tableTop, root.width(), std::max(0, barTop - tableTop));
    });
    // The bar's frames: the button 56 wide, 12 from the trailing edge, as high
    // as its title; the field 36 high from 12 to 8 before the button; both
    // centred vertically.
    new FrameLayout(inputBar, [this](const QRect& bar) {
        const int buttonHeight = m_sendBtn->sizeHint().height();
        const int buttonLeft = bar.right() + 1 - barSide - buttonWidth;
        m_sendBtn->setGeometry(buttonLeft, bar.top() + (bar.height() - buttonHeight) / 2, buttonWidth,
                               buttonHeight);
        const int fieldLeft = bar.left() + barSide;
        m_input->setGeometry(fieldLeft, bar.top() + (bar.height() - fieldHeight) / 2,
                             std::max(0, buttonLeft - fieldToButton - fieldLeft), fieldHeight);
    });
    inputBar->layout()->activate();
    layout()->activate();
    setFirstResponder(m_input);
    m_announcer = new toolkit::Announcer(this);
    // Once the conversation has ended, the list, which says what it is.
    setRestingResponder(m_table);
    setUpFind();
    setUpCopy();

    // A conversation started before its screen shows what it holds by now.
    if (m_conversation->isStarted())
        showRows(Conversation::RowsChange::Replaced);
    m_conversation->start();
}

int ChatViewController::numberOfRows(toolkit::TableView&, int) {
    return static_cast<int>(m_conversation->messages().size());
}

toolkit::TableViewCell* ChatViewController::cellForRow(toolkit::TableView& tableView,
                                                       toolkit::IndexPath indexPath) {
    auto* cell = static_cast<BubbleCell*>(tableView.dequeueReusableCell(u"msg"_s, indexPath));
    const ChatAPI::Message& message = m_conversation->messages().at(indexPath.row);
    cell->bind(message);
    const auto [start, length] = hitIn(indexPath.row);
    cell->bubble()->setHighlight(start, length);
    cell->setAccessibleName(spokenRow(message));
    return cell;
}

// A row's height follows from its message alone (and the width, which the
// table adds to the key).
std::optional<std::size_t> ChatViewController::rowContentKey(toolkit::TableView&,
                                                             toolkit::IndexPath indexPath) {
    return m_conversation->rowKey(indexPath.row);
}

void ChatViewController::showRows(Conversation::RowsChange change) {
    using RowsChange = Conversation::RowsChange;
    // Nothing new: the rows in view stay where they are. Before the screen
    // is loaded, its first load shows the rows.
    if (change == RowsChange::None || m_table->dataSource() != this)
        return;
    const QList<ChatAPI::Message>& messages = m_conversation->messages();
    if (!m_newMessages) {
        m_newMessages = new NewMessagesMarker(m_table);
        QObject::connect(m_newMessages, &QPushButton::clicked, this, &ChatViewController::restoreFocus);
    }
    const bool follow = change != RowsChange::OthersAdded || m_table->isAtBottom();
    m_table->reloadData();
    m_findRowsChanged = true;
    runFind(false);
    if (messages.isEmpty()) {
        m_newMessages->hide();
        return;
    }
    if (!follow) {
        m_newMessages->rowsAddedBelow();
        return;
    }
    m_table->scrollToRow({0, static_cast<int>(messages.size() - 1)}, toolkit::ScrollPosition::Bottom, true);
    m_newMessages->hide();
}
