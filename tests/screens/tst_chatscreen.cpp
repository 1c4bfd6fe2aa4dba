// The conversation screen inside a navigation stack on a phone-sized window:
// set-up, frames, bubbles as the screen shows them, and how it renders.
#include "ChatViewControllerTestAccess.h"
#include "ScriptedHttpsServer.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "UrlCatcher.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QGlyphRun>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRawFont>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <screens/BubbleCell.h>
#include <screens/ChatViewController.h>
#include <screens/FindBar.h>
#include <screens/StatusText.h>
#include <service/Client.h>
#include <service/Config.h>
#include <toolkit/AlertController.h>
#include <toolkit/BarButtonItem.h>
#include <toolkit/NavigationBar.h>
#include <toolkit/NavigationController.h>
#include <toolkit/NavigationItem.h>
#include <toolkit/Style.h>
#include <toolkit/TableView.h>
#include <toolkit/TextFieldLimit.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Whether the status line reads as the conversation's `status`.
bool showsStatus(const ChatViewController& chat, Conversation::Status status) {
    // The label is compared as a whole with what statusText makes from the agent code and the
    // status, so a wait on this helper ends when the visitor can read the new state, not merely
    // when the conversation object has changed.
    return chat.statusLabel()->text() == statusText(chat.conversation().agentCode(), status);
}

// Sets the first five fields and leaves the others at their defaults: a message made here has no
// file name, no file link and no attachment notice. A test that needs those sets them on the
// returned value.
ChatAPI::Message message(const QString& id, const QString& role, const QString& text, const QString& time,
                         const QString& agent = QString()) {
    return ChatAPI::Message{id, role, text, time, agent};
}

// A conversation as the screenshot shows it.
QList<ChatAPI::Message> sampleConversation() {
    // The order is relied upon: the row in the list is the id less one, and the role, colour and
    // accessibility tests pick rows by number. Row 4 is the attachment, row 5 an agent without a
    // name, and row 6 a visitor message that carries an agent, whose name must not show. Insert a
    // message in the middle and those tables have to move with it.
    return {
        message(u"1"_s, u"system"_s, u"会话已开始，客服一为您服务"_s, u"10:00"_s),
        message(u"2"_s, u"agent"_s, u"您好，我是客服小王，请问有什么可以帮您？"_s, u"10:00"_s, u"小王"_s),
        message(u"3"_s, u"visitor"_s, u"你好，我的订单还没有发货，能帮我查一下吗？订单号 20240518-0931。"_s,
                u"10:01"_s),
        message(u"4"_s, u"agent"_s, u"好的，请稍等，我帮您查询一下。"_s, u"10:01"_s, u"小王"_s),
        message(u"5"_s, u"visitor"_s, u"[附件] a.pdf"_s, u"10:02"_s),
        message(u"6"_s, u"agent"_s, u"收到附件。已为您加急处理，预计明天发出，发货后会短信通知您。"_s,
                u"10:03"_s),
        message(u"7"_s, u"visitor"_s, u"好的，谢谢！"_s, u"10:03"_s, u"小王"_s),
        message(u"8"_s, u"system"_s, u"客服已结束本次会话"_s, u"10:05"_s),
    };
}

// The same conversation as the service lists it; the attachment arrives as a
// file without text.
QByteArray sampleListing() {
    QJsonArray items;
    for (const ChatAPI::Message& m : sampleConversation()) {
        QJsonObject item{{u"id"_s, m.id}, {u"role"_s, m.role}, {u"time"_s, m.time}, {u"agent"_s, m.agent}};
        // The prefix is five UTF-16 units, brackets and blank included, so mid(5) turns "[附件]
        // a.pdf" into "a.pdf". The agent's line that only mentions an attachment does not start
        // with the prefix and goes out as text.
        if (m.text.startsWith(u"[附件] "_s)) {
            item.insert(u"file_name"_s, m.text.mid(5));
            item.insert(u"file_url"_s, QString(u"https://files.invalid/"_s + m.text.mid(5)));
        } else {
            item.insert(u"text"_s, m.text);
        }
        // An item carries either a text or a file name with a link, not both. The expected
        // messages in rendersBubbleColours are built on the same split, so the two have to change
        // together.
        items.append(item);
    }
    return QJsonDocument(QJsonObject{{u"items"_s, items}}).toJson(QJsonDocument::Compact);
}

// The colour at a point of a widget, as rendered in its window.
QColor pixelAt(const QImage& image, const QWidget* widget, QPoint point) {
    // The image has to be a grab of the widget's whole window, because the point is mapped to
    // window coordinates. It also takes one image pixel per logical pixel, which
    // rendersBubbleColours makes sure of by checking the size of its grab.
    return image.pixelColor(widget->mapTo(widget->window(), point));
}

// A long conversation of agent lines, far taller than the list.
QList<ChatAPI::Message> longConversation() {
    // Forty rows with ids h0 to h39, where row n reads "第 n 条消息", counted from zero. manyMessages
    // counts from one instead, so a row number means a different text in the two.
    QList<ChatAPI::Message> messages;
    for (int i = 0; i < 40; ++i)
        messages << message(u"h%1"_s.arg(i), u"agent"_s, u"第 %1 条消息"_s.arg(i), u"09:00"_s);
    return messages;
}

// The marker has no accessor and is found by its object name below the table. The result is null
// while the table has no such child, so callers either check it or go through markerShown first.
QPushButton* newMessagesMarker(const ChatViewController& chat) {
    return chat.table()->findChild<QPushButton*>(u"newMessagesMarker"_s);
}

bool markerShown(const ChatViewController& chat) {
    // isVisible() is true only when the parents are shown too, so the answer counts once the
    // window is up. A marker that was never created reads the same as a hidden one.
    const QPushButton* marker = newMessagesMarker(chat);
    return marker && marker->isVisible();
}

// The visitor reads older messages: the scroll bar dragged to the top.
void scrollToTopByHand(toolkit::TableView* table) {
    // Moves the bar by a slider action, as a drag or a key would, so that the table treats it as
    // the visitor's own scrolling and not as a jump made by the program. A failed check here
    // returns from this helper alone: the test is marked as failed, but its next lines still run.
    auto* bar = table->findChild<QScrollBar*>(u"tableScrollIndicator"_s);
    QVERIFY(bar && bar->isVisible());
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(table->contentOffset(), 0);
}

bool atBottom(const toolkit::TableView* table) {
    // The greatest offset is the content height less the viewport height: 2000 of content in a
    // viewport of 700 ends at 1300. With content shorter than the viewport the difference is
    // negative, so the helper is for lists taller than the screen, and its callers fill the list
    // with at least forty rows.
    return table->contentOffset() == table->contentHeight() - table->viewport()->height();
}

// The pixels of a widget as drawn in its window.
QImage pixelsOf(const QWidget* widget) {
    // Grabs the window and cuts the widget out of it, so the picture includes what lies behind
    // transparent parts and whatever is drawn over the widget. Grabbing the widget by itself would
    // miss siblings that cover it.
    const QImage window = widget->window()->grab().toImage();
    return window.copy(QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()));
}

// Visits each pixel once and leaves the notion of a match to the caller. The tests compare the
// count with a threshold rather than an exact number, since smoothed glyph edges vary with the
// font; zero is the one count they pin.
int countPixels(const QImage& image, const std::function<bool(const QColor&)>& match) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += match(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

// The largest difference in any one channel, with alpha left out. For (10, 20, 30) and (12, 20,
// 90) it is 60, however close the other two channels are.
int channelDistance(const QColor& a, const QColor& b) {
    return std::max({qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())});
}

bool sameColor(const QColor& a, const QColor& b) {
    // One step of slack per channel covers rounding when a colour is given in fractions: 0.95 of
    // 255 is 242.25 and 0.98 is 249.9, and painting need not round them the same way as the
    // expected value.
    return qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1 && qAbs(a.blue() - b.blue()) <= 1;
}

} // namespace

// Qt Test runs the private slots in the order declared here, calling a test once for each row its
// _data slot adds. The tests share one scripted service and one client, while each makes its own
// screen. Answers are queued ahead of the requests, so a test that leaves an answer unused, or a
// request still under way, would disturb the next one; this is why open() waits until the
// connection has settled.
class ChatScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void titleAndFirstStatusLine_data();
    void titleAndFirstStatusLine();
    void widgetsAreSetUp();
    void menuButtonShowsTheMenu();
    void frames_data();
    void frames();
    void emptyConversationShowsNoRows();
    void bubblesSitByRole_data();
    void bubblesSitByRole();
    void markupIsShownAsText();
    void chineseHasRealGlyphs();
    void rendersBubbleColours();
    void focusStaysInTheField_data();
    void focusStaysInTheField();
    void menuKeyWhileASheetIsOpenDoesNothing();
    void pasteIsKeptOrTold_data();
    void pasteIsKeptOrTold();
    void droppedFileIsRefused();
    void aNewSessionsGreetingIsHeard();
    void messagesByKeyboard();
    void findBarKeepsItsWidth();
    void tabGoesBetweenFieldAndButton();
    void typingGoesIntoTheField_data();
    void typingGoesIntoTheField();
    void readingKeysFromTheField_data();
    void readingKeysFromTheField();
    void readingKeysInTheList_data();
    void readingKeysInTheList();
    void endedConversationSaysWhereToGo();
    void bubblesKeepAReadingWidth_data();
    void bubblesKeepAReadingWidth();
    void findsAcrossCaseAndWidth_data();
    void findsAcrossCaseAndWidth();
    void findFollowsNewRows();
    void accessibleNames();
    void disabledControlsLookDisabled();
    void listKeepsItsPlace_data();
    void listKeepsItsPlace();
    void pollKeepsTheReadingPlace();
    void markerGoesAtTheBottom();
    void selectionStaysWhenMessagesArrive();

private:
    // A conversation screen on top of a navigation stack in a window, its
    // connect finished (nothing in flight when it is destroyed).
    struct Screen {
        // The navigation controller is the window and is owned here; the conversation screen is
        // handed to it and only watched. The QPointer becomes null once the controller is deleted,
        // so it must not be followed after nav is gone or the screen has been popped.
        std::unique_ptr<toolkit::NavigationController> nav;
        QPointer<ChatViewController> chat;
    };
    // Over a plain root screen, as the entry screen holds it, a pop would show.
    Screen open(const QString& code = u"a1"_s, const QString& name = u"客服一"_s, QSize window = {390, 844},
                const QByteArray& listing = "{'items':[]}", bool overRoot = false);
    void show(ChatViewController& chat, const QList<ChatAPI::Message>& messages);
    Screen openOverRoot() { return open(u"a1"_s, u"客服一"_s, {390, 844}, "{'items':[]}", true); }

    // The service: a session, then the listing; the socket is refused, so
    // the screen falls back to polling, which the tests set to an hour.
    std::unique_ptr<testing::ScriptedHttpsServer> m_service;
    // Has to stay below m_service: members are destroyed in reverse order of declaration, so
    // swapping the two would leave the client alive after the server it talks to.
    std::unique_ptr<ChatAPI::Client> m_client; // goes before the service
};

void ChatScreenTest::initTestCase() {
    m_service = std::make_unique<testing::ScriptedHttpsServer>();
    // The client is given the scripted server's own address and the certificate authority made for
    // this run, so its connections are verified against that authority instead of skipping the
    // check.
    m_client = std::make_unique<ChatAPI::Client>(
        ChatAPI::Configuration{m_service->hostPort(), {testing::runCertificates().caCertPath, {}}});
    // result() blocks until the trust material is loaded, so no test races with it. When the check
    // below fails, Qt Test skips the test functions instead of letting each run into its own
    // time-outs.
    const ChatAPI::Trust trusted = m_client->trust().result();
    QVERIFY2(trusted, qPrintable(trusted ? QString() : trusted.error()));
}

ChatScreenTest::Screen ChatScreenTest::open(const QString& code, const QString& name, QSize window,
                                            const QByteArray& listing, bool overRoot) {
    // Both answers must be waiting before the controller's view loads, since loading starts the
    // connection. They are handed out in order: the first serves the request for a session, the
    // second the listing.
    m_service->enqueue(testing::ScriptedAnswer::json(
        200, testing::json("{'session_id':'s1','visitor_token':'t1','assigned_agent':'客服一'}")));
    m_service->enqueue(testing::ScriptedAnswer::json(200, testing::json(listing.constData())));
    Screen screen;
    auto* chat = new ChatViewController(*m_client, code, name);
    // Set before the connection begins. With a short interval, the fallback to polling would send
    // requests of its own and use up answers that a test has queued for something else.
    chat->conversation().setPollInterval(1h);
    screen.chat = chat;
    // The spy is made before the controller goes into the navigation stack, so the signal is
    // recorded whether the screen is the root or is pushed later.
    QSignalSpy finished(&chat->conversation(), &Conversation::connectFinished);
    // Without overRoot the conversation is the root and there is nothing to go back to. With it, a
    // plain controller lies beneath, which the tests need that look at the back button, at Escape
    // or at Alt+Left.
    screen.nav =
        std::make_unique<toolkit::NavigationController>(overRoot ? new toolkit::ViewController : chat);
    screen.nav->resize(window);
    screen.nav->show();
    // Set-up problems are warnings here because QVERIFY returns without a value and this function
    // has to return a Screen. The test goes on, and the warning in the log explains the checks
    // that then fail.
    if (!QTest::qWaitForWindowActive(screen.nav.get()))
        qWarning("window not active");
    if (overRoot)
        screen.nav->pushViewController(chat, false);
    // The first argument of connectFinished tells whether the connection worked. It is read only
    // after wait() has returned true, so first() is not called on an empty spy.
    if (!finished.wait(10000) || !finished.first().first().toBool())
        qWarning("connect did not finish");
    // The refused socket has had its answer: nothing else takes one meant
    // for the next screen.
    if (!QTest::qWaitFor([chat] { return showsStatus(*chat, Conversation::Status::Polling); }, 10000))
        qWarning("socket not refused");
    return screen;
}

void ChatScreenTest::show(ChatViewController& chat, const QList<ChatAPI::Message>& messages) {
    // Merges with the replace flag set, so the messages become the whole list and what the listing
    // brought is dropped. Ending the animation puts the list at its final offset at once; without
    // that, tests that read positions right afterwards would measure a list still moving.
    ChatViewControllerTestAccess::merge(chat, messages, true);
    chat.table()->finishScrollAnimation();
}

void ChatScreenTest::titleAndFirstStatusLine_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("statusLines");

    // Both spellings of the code share these lines: " A1 " is expected to lose its blanks and its
    // capital before it is shown. The two entries are the states passed through before the service
    // has answered.
    const QStringList a1{u"代号 a1 · 连接中…"_s, u"代号 a1 · 创建会话…"_s};
    QTest::newRow("plain code") << u"a1"_s << u"客服一"_s << u"客服一"_s << a1;
    QTest::newRow("code with spaces and capitals") << u" A1 "_s << u"客服一"_s << u"客服一"_s << a1;
    // A missing name gives an empty title. The code is not put in its place; it shows in the
    // status line alone.
    QTest::newRow("empty name") << u"b7"_s << QString() << QString()
                                << QStringList{u"代号 b7 · 连接中…"_s, u"代号 b7 · 创建会话…"_s};
}

void ChatScreenTest::titleAndFirstStatusLine() {
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QStringList, statusLines);

    // Queues its answers by hand instead of calling open(), because open() returns only when the
    // connection is over, and the first status lines have been replaced by then.
    m_service->enqueue(testing::ScriptedAnswer::json(
        200, testing::json("{'session_id':'s1','visitor_token':'t1','assigned_agent':'b7'}")));
    m_service->enqueue(testing::ScriptedAnswer::json(200, testing::json("{'items':[]}")));
    auto* chat = new ChatViewController(*m_client, code, name);
    chat->conversation().setPollInterval(1h);
    // Both spies have to exist before the navigation controller does, as the first statuses are
    // emitted while the view loads.
    QSignalSpy status(&chat->conversation(), &Conversation::statusChanged);
    QSignalSpy finished(&chat->conversation(), &Conversation::connectFinished);
    toolkit::NavigationController nav(chat);
    nav.resize(390, 844);
    nav.show();

    // Loading is synchronous; the service has not answered yet.
    QVERIFY(chat->isViewLoaded());
    QCOMPARE(chat->title(), title);
    QCOMPARE(nav.navigationBar()->title(), title);
    // Turning each recorded status into its text checks the number and the order of the changes
    // along with the wording: a status emitted twice or left out makes the lists differ.
    QStringList lines;
    for (const QList<QVariant>& emitted : status)
        lines << statusText(chat->conversation().agentCode(), emitted.first().value<Conversation::Status>());
    QCOMPARE(lines, statusLines);
    QCOMPARE(chat->statusLabel()->text(), statusLines.last());
    // The rest of the connection is awaited although nothing more is asserted about it. Leaving
    // now would destroy the screen in mid-request, and the answers still queued would go to the
    // next test.
    QVERIFY(finished.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(showsStatus(*chat, Conversation::Status::Polling), 10000);
}

void ChatScreenTest::widgetsAreSetUp() {
    Screen screen = open();
    ChatViewController& chat = *screen.chat;

    QCOMPARE(chat.palette().color(QPalette::Window), toolkit::rgba(0.95, 0.96, 0.98, 1));
    QVERIFY(chat.autoFillBackground());

    const QLabel* status = chat.statusLabel();
    QCOMPARE(status->font().pixelSize(), 12);
    QCOMPARE(status->textFormat(), Qt::PlainText);
    QCOMPARE(status->palette().color(QPalette::WindowText), toolkit::secondaryLabelColor());

    const toolkit::TableView* table = chat.table();
    // The cast picks the data source base of the controller, so that both sides of the comparison
    // have the same type and point at the same subobject.
    QCOMPARE(table->dataSource(), static_cast<toolkit::TableViewDataSource*>(&chat));
    // The list shows the screen's colour behind the bubbles, painted by itself.
    QCOMPARE(table->backgroundColor(), chat.palette().color(QPalette::Window));
    QCOMPARE(table->keyboardDismissMode(), toolkit::KeyboardDismissMode::Interactive);

    QCOMPARE(chat.input()->placeholderText(), u"输入消息"_s);
    QCOMPARE(chat.sendBtn()->text(), u"发送"_s);
    QCOMPARE(chat.sendBtn()->font().pixelSize(), 16);
    QCOMPARE(chat.sendBtn()->font().weight(), QFont::DemiBold);

    // The hierarchy: status, table and bar on the root; field and button on the bar.
    QCOMPARE(status->parentWidget(), &chat);
    QCOMPARE(table->parentWidget(), &chat);
    // The input bar has no accessor, so it is reached as the parent of the field. The checks that
    // follow, that it sits on the screen and also holds the button, make sure it really is the bar
    // and not some wrapper.
    QWidget* bar = chat.input()->parentWidget();
    QCOMPARE(bar->parentWidget(), &chat);
    QCOMPARE(chat.sendBtn()->parentWidget(), bar);
    QCOMPARE(bar->palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(bar->autoFillBackground());
    // isVisible() also depends on the parents, so this shows that the widgets are on the screen
    // and not merely created.
    const QList<const QWidget*> widgets{status, table, bar, chat.input(), chat.sendBtn()};
    for (const QWidget* widget : widgets)
        QVERIFY(widget->isVisible());
}

void ChatScreenTest::menuButtonShowsTheMenu() {
    Screen screen = open();
    toolkit::BarButtonItem* menu = screen.chat->navigationItem()->rightBarButtonItem();
    QVERIFY(menu);
    QCOMPARE(menu->title(), u"菜单"_s);
    QCOMPARE(screen.nav->navigationBar()->rightItem(), menu);
    QCOMPARE(screen.nav->navigationBar()->rightButton()->font().weight(), QFont::Normal);
    // trigger() runs the item's action without a mouse. The sheet may be presented a little later,
    // hence the check that retries.
    menu->trigger();
    QTRY_VERIFY(screen.chat->presentedViewController());
    QCOMPARE(screen.chat->presentedViewController()->preferredStyle(),
             toolkit::AlertController::Style::ActionSheet);
}

void ChatScreenTest::frames_data() {
    QTest::addColumn<QSize>("window");

    QTest::newRow("390x844") << QSize(390, 844);
    QTest::newRow("320x568") << QSize(320, 568);
    QTest::newRow("800x600") << QSize(800, 600);
}

// The expected rectangles are worked out from the window size and the fixed distances, not copied
// from a run. At 390 wide the field runs from 12 for 390 - 12 - 8 - 56 - 12 = 302 pixels, ending
// at 314; after a gap of 8 the button takes 322 to 378, which leaves 12 at the right edge.
void ChatScreenTest::frames() {
    QFETCH(QSize, window);

    Screen screen = open(u"a1"_s, u"客服一"_s, window);
    ChatViewController& chat = *screen.chat;
    const int width = window.width();
    const int height = window.height() - toolkit::NavigationBar::kHeight;
    // The controller's top edge is the safe-area top, under the bar.
    QCOMPARE(chat.geometry(), QRect(0, toolkit::NavigationBar::kHeight, width, height));

    // The height of the status line depends on the font, so it is taken from the size hint, and
    // the table's top follows from it: 4 above, the line, 4 below. The bound of 12 catches a hint
    // that has collapsed below the font's pixel size.
    const int statusHeight = chat.statusLabel()->sizeHint().height();
    QVERIFY(statusHeight >= 12);
    QCOMPARE(chat.statusLabel()->geometry(), QRect(16, 4, width - 32, statusHeight));

    QWidget* bar = chat.input()->parentWidget();
    QCOMPARE(bar->geometry(), QRect(0, height - 56, width, 56));
    QCOMPARE(chat.table()->geometry(),
             QRect(0, 4 + statusHeight + 4, width, height - 56 - (4 + statusHeight + 4)));

    // The button's height comes from its font as well, and an odd amount of free space cannot be
    // halved. With a height of 25 the top is (56 - 25) / 2 = 15 and 16 remain below, which is the
    // one pixel the centring check allows for.
    const int buttonHeight = chat.sendBtn()->sizeHint().height();
    const QRect button = chat.sendBtn()->geometry();
    QCOMPARE(button, QRect(width - 12 - 56, (56 - buttonHeight) / 2, 56, buttonHeight));
    QCOMPARE(chat.input()->geometry(), QRect(12, 10, width - 12 - 8 - 56 - 12, 36));
    // Centred to the pixel: equal room above and below, give or take the odd one.
    QVERIFY(qAbs(button.top() - (56 - button.bottom() - 1)) <= 1);
    QCOMPARE(chat.input()->geometry().right() + 1 + 8, button.left());
}

// An empty listing must not bring in a placeholder row. The last check rules out the trivial
// reason for seeing no cells, a table without any height.
void ChatScreenTest::emptyConversationShowsNoRows() {
    Screen screen = open();
    QCOMPARE(screen.chat->table()->numberOfRows(), 0);
    QCOMPARE(screen.chat->table()->visibleCells().size(), 0);
    QVERIFY(screen.chat->table()->height() > 0);
}

void ChatScreenTest::bubblesSitByRole_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("left");  // -1: not pinned
    QTest::addColumn<int>("right"); // -1: not pinned
    QTest::addColumn<QString>("meta");

    // The numbers belong to a window 390 wide. A bubble may take 78% of it, 304 pixels once the
    // fraction is dropped; centred, that leaves 43 on each side, so a system line spans 43 to 347.
    // An agent starts at 12 and a visitor ends at 390 - 12 = 378, with the other edge left open
    // because it depends on the text.
    QTest::newRow("system, centred at 78%") << 0 << 43 << 347 << u"10:00"_s;
    QTest::newRow("agent with name") << 1 << 12 << -1 << u"小王  10:00"_s;
    QTest::newRow("visitor") << 2 << -1 << 378 << u"10:01"_s;
    QTest::newRow("attachment from the visitor") << 4 << -1 << 378 << u"10:02"_s;
    QTest::newRow("agent without name") << 5 << 12 << -1 << u"10:03"_s;
    QTest::newRow("visitor with an agent set") << 6 << -1 << 378 << u"10:03"_s;
    QTest::newRow("system at the end") << 7 << 43 << 347 << u"10:05"_s;
}

void ChatScreenTest::bubblesSitByRole() {
    QFETCH(int, row);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(QString, meta);

    Screen screen = open();
    show(*screen.chat, sampleConversation());
    toolkit::TableView* table = screen.chat->table();
    // Guards the numbers of the table above: they hold for this width alone, so a different one
    // should fail here and not as a puzzling offset later.
    QCOMPARE(table->width(), 390);
    // Brings the row into view first, as the list need not hold a cell for a row far off screen.
    // Middle keeps it clear of both ends where there is room to scroll.
    table->scrollToRow({0, row}, toolkit::ScrollPosition::Middle, false);
    auto* cell = static_cast<BubbleCell*>(table->cellForRow({0, row}));
    QVERIFY(cell);
    QCOMPARE(cell->bubble()->text(), sampleConversation().at(row).text);
    QCOMPARE(cell->meta()->text(), meta);
    // left() is the first pixel of the bubble and right() the last, so one is added to get the
    // edge the table gives. The height check then ties the row to its bubble: the row is 8 pixels
    // taller, whatever number of lines the text needs.
    const QRect stack = cell->stack()->geometry();
    if (left >= 0)
        QCOMPARE(stack.left(), left);
    if (right >= 0)
        QCOMPARE(stack.right() + 1, right);
    QVERIFY(stack.width() <= 304);
    QCOMPARE(table->rectForRow({0, row}).height(), stack.height() + 8);
}

void ChatScreenTest::markupIsShownAsText() {
    Screen screen = open();
    // Text, time and agent all carry tags, because all three come from the service and end up in
    // labels, and a label left to detect the format by itself would interpret them.
    show(*screen.chat, {message(u"1"_s, u"agent"_s, u"<b>x</b>"_s, u"<i>t</i>"_s, u"<u>a</u>"_s)});
    auto* cell = static_cast<BubbleCell*>(screen.chat->table()->cellForRow({0, 0}));
    QVERIFY(cell);
    QCOMPARE(cell->bubble()->text(), u"<b>x</b>"_s);
    QCOMPARE(cell->bubble()->textFormat(), Qt::PlainText);
    QCOMPARE(cell->meta()->text(), u"<u>a</u>  <i>t</i>"_s);
    QCOMPARE(cell->meta()->textFormat(), Qt::PlainText);
    // As wide as the eight characters, not as one bold x.
    const int textWidth = cell->bubble()->sizeHint().width();
    // The width shows that the tags are drawn, where comparing text() alone would not: a label
    // showing rich text returns its source from text() too. "<b>x</b>" is eight characters wide,
    // whereas one interpreted x would stay below the four x widths asked for.
    QVERIFY(textWidth > 4 * cell->bubble()->fontMetrics().horizontalAdvance(u'x'));
    QVERIFY(cell->bubble()->width() >= textWidth);
}

void ChatScreenTest::chineseHasRealGlyphs() {
    // Every glyph of a Chinese line comes from a font that has it: no boxes.
    const QString text = u"客服一 · 连接中… 输入消息 发送"_s;
    QTextLayout layout(text, toolkit::systemFont(15));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    QStringList families;
    // The layout gives one run per font, so a line that mixes scripts may come as several. Walking
    // through them all also collects the family names that the last check needs.
    for (const QGlyphRun& run : layout.glyphRuns()) {
        families << run.rawFont().familyName();
        for (quint32 index : run.glyphIndexes()) {
            // Glyph index 0 is the "missing glyph" of a font, usually drawn as a box. The family
            // is given as the failure message because the cause is nearly always the fonts
            // installed on the machine.
            QVERIFY2(index != 0, qPrintable(run.rawFont().familyName()));
            ++glyphs;
        }
    }
    // Keeps the loop above from passing on nothing: without glyph runs no index would be looked
    // at. The line has 18 characters, and 17 glyphs are enough, which leaves room for one that
    // gets no glyph of its own.
    QVERIFY(glyphs >= text.size() - 1);
    QVERIFY2(families.join(u',').contains(u"CJK"_s), qPrintable(families.join(u',')));
}

void ChatScreenTest::rendersBubbleColours() {
    Screen screen = open();
    show(*screen.chat, sampleConversation());
    toolkit::TableView* table = screen.chat->table();
    table->scrollToRow({0, 0}, toolkit::ScrollPosition::Top, false);
    // One grab serves the checks of the first part, so they look at the same state. Its size is
    // checked because pixelAt reads logical coordinates as image pixels, which fails on a scaled
    // display.
    const QImage image = screen.nav->grab().toImage();
    QCOMPARE(image.size(), QSize(390, 844));

    const QList<ChatAPI::Message> messages = sampleConversation();
    int checked = 0;
    // One row each for a system line, an agent, a visitor and an attachment. They are near the top
    // and the list has just been scrolled there, so their cells exist and lie inside the grab.
    for (const QList<ChatAPI::Message>::size_type row : {0, 1, 2, 4}) {
        auto* cell = static_cast<BubbleCell*>(table->cellForRow({0, static_cast<int>(row)}));
        QVERIFY(cell);
        const QWidget* stack = cell->stack();
        // Inside the straight left edge, clear of the text.
        const QColor color = pixelAt(image, stack, QPoint(4, stack->height() / 2));
        // Compares what was painted with the colour the stack reports, so a colour that is set but
        // covered, or never painted, is noticed.
        QVERIFY2(sameColor(color, cell->stack()->color()),
                 qPrintable(u"row %1: %2 != %3"_s.arg(row).arg(color.name(), cell->stack()->color().name())));
        ++checked;
    }
    QCOMPARE(checked, 4);
    // Beside a visitor bubble the screen's own background shows through the table.
    auto* visitor = static_cast<BubbleCell*>(table->cellForRow({0, 2}));
    // The bubble ends at 378 and is at most 304 wide, so it cannot begin before 74; a point 4 from
    // the left is background for any text.
    QVERIFY(sameColor(pixelAt(image, visitor, QPoint(4, visitor->height() / 2)),
                      toolkit::rgba(0.95, 0.96, 0.98, 1)));
    // The input bar is white around its field.
    const QWidget* bar = screen.chat->input()->parentWidget();
    // The field starts at 12, 10 inside the bar, so the point 4, 4 lies on the bar itself.
    QVERIFY(sameColor(pixelAt(image, bar, QPoint(4, 4)), Qt::white));

    // A picture for people: the conversation as the service lists it, last rows in view.
    Screen listed = open(u"a1"_s, u"客服一"_s, {390, 844}, sampleListing());
    // The listed attachment also keeps its https link.
    QList<ChatAPI::Message> listedMessages = messages;
    // Repeats on the expected side what the conversation makes of an item without text: the name
    // and the link are kept, the text stays empty, and the notice is a flag. The "[附件]" wording is
    // thus added when the bubble is drawn and is not stored in the message.
    for (ChatAPI::Message& m : listedMessages)
        if (m.text.startsWith(u"[附件] "_s)) {
            m.fileName = m.text.mid(5);
            m.fileUrl = u"https://files.invalid/"_s + m.fileName;
            m.text.clear();
            m.attachmentNotice = true;
        }
    QCOMPARE(listed.chat->conversation().messages(), listedMessages);
    // Its bubble shows the notice the sample shows.
    QCOMPARE(static_cast<BubbleCell*>(listed.chat->table()->cellForRow({0, 4}))->bubble()->text(),
             u"[附件] a.pdf"_s);
    listed.chat->table()->finishScrollAnimation();
    const QString path = QStringLiteral(SEAT_SCREENSHOT_DIR) + u"/screens-conversation.png"_s;
    // save() returns false when the directory is missing, since it does not create one; the build
    // has to supply SEAT_SCREENSHOT_DIR as a string naming a directory that exists.
    QVERIFY(listed.nav->grab().save(path));
    QVERIFY(QFileInfo(path).size() > 0);
}

namespace {

// What has just happened when focusStaysInTheField looks at the focus. Each value is a branch of
// its switch and a row of its table, so a new one needs both.
enum class Moment {
    Opened,
    SentByClick,
    SentFromTheButton,
    SentFromTheButtonWithReturn,
    AlertClosed,
    SheetClosed,
    ListScrolled,
    ListClicked,
    SessionEnded
};

// A key as a person types it: to whatever has the focus, else to the window.
void press(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The focus is looked up for each key, as a key may move it: after Tab, the next press goes to
    // the button without the test naming it. Tests that check where keys go must therefore use
    // this and not send them to a fixed widget.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &window, key, modifiers);
}

// Ids and texts count from one, so row 26 reads "消息 27". Checks that go from a row to its text add
// one for this.
QList<ChatAPI::Message> manyMessages(int count) {
    QList<ChatAPI::Message> messages;
    for (int i = 0; i < count; ++i)
        messages.append(message(QString::number(i + 1), u"agent"_s, u"消息 %1"_s.arg(i + 1), u"10:00"_s));
    return messages;
}

} // namespace

// Lets the enum travel through the test table's QVariant. The macro specialises a Qt template and
// has to stand at global scope, which is why the unnamed namespace is closed before it and opened
// again later.
Q_DECLARE_METATYPE(Moment)

void ChatScreenTest::focusStaysInTheField_data() {
    QTest::addColumn<Moment>("moment");
    QTest::newRow("opened") << Moment::Opened;
    QTest::newRow("sent by a click") << Moment::SentByClick;
    QTest::newRow("sent from the button with Space") << Moment::SentFromTheButton;
    QTest::newRow("sent from the button with Return") << Moment::SentFromTheButtonWithReturn;
    QTest::newRow("notice alert closed") << Moment::AlertClosed;
    QTest::newRow("menu sheet closed") << Moment::SheetClosed;
    QTest::newRow("list scrolled with the wheel") << Moment::ListScrolled;
    QTest::newRow("list clicked") << Moment::ListClicked;
    QTest::newRow("session ended") << Moment::SessionEnded;
}

void ChatScreenTest::focusStaysInTheField() {
    QFETCH(Moment, moment);
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    QWidget& window = *screen.nav;
    // The focus arrives once the window is active and the pushed screen has appeared, so it is
    // waited for. The moments below start from the field having it; otherwise they would prove
    // nothing about keeping it.
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());

    const QByteArray sent = "{'message':{'id':'m1','role':'visitor','text':'hi','time':'10:00'}}";
    switch (moment) {
    case Moment::Opened:
        break;
    case Moment::SentByClick:
    case Moment::SentFromTheButton:
    case Moment::SentFromTheButtonWithReturn: {
        // Queued before the click, so the answer is there when the request arrives. The text is
        // then typed into the focused widget, which puts the field's own key handling under test
        // as well.
        m_service->enqueue(testing::ScriptedAnswer::json(200, testing::json(sent.constData())));
        QSignalSpy finished(&chat.conversation(), &Conversation::sendFinished);
        QTest::keyClicks(QApplication::focusWidget(), u"hi"_s);
        if (moment == Moment::SentByClick) {
            QTest::mouseClick(chat.sendBtn(), Qt::LeftButton);
        } else {
            press(window, Qt::Key_Tab);
            // Makes sure the next key really presses the button. Had Tab stayed in the field,
            // Return would still send the text, and the row would pass without testing what its
            // name says.
            QCOMPARE(QApplication::focusWidget(), chat.sendBtn());
            press(window, moment == Moment::SentFromTheButton ? Qt::Key_Space : Qt::Key_Return);
        }
        // Sending is asynchronous. Waiting for its end matters because the focus must still be in
        // the field after the answer has been handled, not only right after the press.
        QVERIFY(finished.wait(10000));
        QCOMPARE(chat.conversation().messages().size(), 1);
        break;
    }
    case Moment::AlertClosed:
        ChatViewControllerTestAccess::showNotice(chat, u"网络错误"_s);
        // The notice has to hold the focus while it is open, so that Return closes it and does not
        // reach the field behind it.
        QVERIFY(chat.presentedViewController()->isAncestorOf(QApplication::focusWidget()));
        press(window, Qt::Key_Return);
        break;
    case Moment::SheetClosed:
        press(window, Qt::Key_F10);
        QVERIFY(chat.presentedViewController());
        QVERIFY(chat.presentedViewController()->isAncestorOf(QApplication::focusWidget()));
        press(window, Qt::Key_Escape);
        break;
    case Moment::ListScrolled: {
        show(chat, manyMessages(60));
        QWidget* viewport = chat.table()->viewport();
        const QPoint at = viewport->rect().center();
        // An angle of 120 is one notch of a common mouse wheel, and a positive one turns towards
        // older messages. The list was just shown at its end, so it has room to move that way.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        break;
    }
    case Moment::ListClicked:
        show(chat, manyMessages(60));
        // Three pixels from the left is beside the bubbles, which start at 12 for an agent, so the
        // click lands on the bare list.
        QTest::mouseClick(chat.table()->viewport(), Qt::LeftButton, {},
                          QPoint(3, chat.table()->height() / 2));
        break;
    case Moment::SessionEnded:
        ChatViewControllerTestAccess::onClosed(chat);
        break;
    }
    QCOMPARE(chat.presentedViewController(), nullptr);
    // The end of a session disables the field, and a disabled widget cannot keep the focus. The
    // list takes it, so the keyboard can still read the messages.
    if (moment == Moment::SessionEnded) {
        QTRY_COMPARE(QApplication::focusWidget(), chat.table());
    } else {
        QTRY_COMPARE(QApplication::focusWidget(), chat.input());
        QCOMPARE(chat.input()->text(), QString());
    }

    // What a person presses next without looking changes nothing but the field.
    m_service->clear();
    // Each key would do harm with the focus elsewhere: Space and Return press a focused button,
    // and Escape could leave the screen. In the field Space types a blank, Return then finds
    // nothing but that blank and sends nothing, and Escape stays where it is.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape})
        press(window, key);
    // Absence needs time to be shown: the wait lets a request or an alert that was merely posted
    // come through before the checks that there is none.
    QTest::qWait(50);
    QCOMPARE(screen.nav->viewControllers().size(), 2);
    QCOMPARE(screen.nav->topViewController(), &chat);
    QCOMPARE(chat.presentedViewController(), nullptr);
    QCOMPARE(m_service->requests().size(), 0);
    // A button with the focus would turn the next Space into a press, so this is checked in
    // addition to the focus test made before the keys.
    QVERIFY(!qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
    QCOMPARE(chat.input()->text(), moment == Moment::SessionEnded ? QString() : u" "_s);

    // The explicit shortcut still goes back.
    press(window, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(screen.nav->viewControllers().size(), 1);
}

void ChatScreenTest::menuKeyWhileASheetIsOpenDoesNothing() {
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    press(*screen.nav, Qt::Key_F10);
    QPointer<toolkit::AlertController> sheet = chat.presentedViewController();
    QVERIFY(sheet);
    QCOMPARE(sheet->preferredStyle(), toolkit::AlertController::Style::ActionSheet);
    press(*screen.nav, Qt::Key_F10);
    // Comparing with the sheet seen first, not merely checking that there is one, catches an F10
    // that closes the menu and opens another in its place.
    QCOMPARE(chat.presentedViewController(), sheet.data());
    // A second menu could also have been queued behind the first, to appear once that closes. Both
    // this count and the empty presentation after Escape have to rule that out.
    QCOMPARE(chat.queuedAlertCount(), 0);
    press(*screen.nav, Qt::Key_Escape);
    QCOMPARE(chat.presentedViewController(), nullptr);
    QCOMPARE(QApplication::focusWidget(), chat.input());
}

void ChatScreenTest::pasteIsKeptOrTold_data() {
    QTest::addColumn<int>("typed");  // in the field before the paste
    QTest::addColumn<int>("pasted"); // characters on the clipboard
    QTest::addColumn<bool>("told");
    QTest::addColumn<QString>("character"); // what the paste repeats

    // The rows are derived from the field's own limit, so they stay on the boundary if it changes:
    // one short of cutting, and one beyond it. On a nearly full field, 5 of 10 characters fit and
    // 5 are cut.
    const int capacity = toolkit::textFieldCapacity;
    const QString han = u"长"_s;
    const QString emoji = u"😀"_s; // two UTF-16 units, one character
    QTest::newRow("a long letter") << 0 << 4000 << false << han;
    QTest::newRow("exactly what the field holds") << 0 << capacity << false << han;
    QTest::newRow("one more than it holds") << 0 << capacity + 1 << true << han;
    QTest::newRow("a million characters") << 0 << 1'000'000 << true << han;
    QTest::newRow("filling the rest exactly") << capacity - 10 << 10 << false << han;
    QTest::newRow("onto a nearly full field") << capacity - 5 << 10 << true << han;
    // Counts characters, not UTF-16 units: the paste is a letter and 5999 emoji, 11999 units long.
    // That is more than the 10000 the notice speaks of, and yet nothing may be cut.
    QTest::newRow("6000 emoji") << 0 << 6000 << false << emoji;
    QTest::newRow("emoji filling it exactly") << 0 << capacity << false << emoji;
    QTest::newRow("one emoji more than it holds") << 0 << capacity + 1 << true << emoji;
    QTest::newRow("emoji onto a nearly full field") << capacity - 5 << 10 << true << emoji;
}

void ChatScreenTest::pasteIsKeptOrTold() {
    QFETCH(int, typed);
    QFETCH(int, pasted);
    QFETCH(bool, told);
    QFETCH(QString, character);

    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    chat.input()->setText(QString(typed, u'x'));
    // The leading "A" marks the start of the paste. With one repeated character alone, text that
    // was cut at the front or put in the wrong order would look just like the right one.
    const QString text = u"A"_s + character.repeated(pasted - 1);
    QGuiApplication::clipboard()->setText(text);
    press(*screen.nav, Qt::Key_V, Qt::ControlModifier);

    // What fits is in the field, in order, counted in characters; the notice
    // says so only when something was in fact cut.
    const int kept = std::min(pasted, toolkit::textFieldCapacity - typed);
    QCOMPARE(chat.input()->text(), QString(typed, u'x') + u"A"_s + character.repeated(kept - 1));
    // Gives a notice posted for later its chance to appear; otherwise the check that there is none
    // could pass too early.
    QApplication::processEvents();
    if (!told) {
        QCOMPARE(chat.presentedViewController(), nullptr);
        return;
    }
    QTRY_VERIFY(chat.presentedViewController());
    QCOMPARE(chat.presentedViewController()->message(), toolkit::textFieldFullNotice());
    QVERIFY(chat.presentedViewController()->message().contains(u"10000"_s));
    press(*screen.nav, Qt::Key_Return);
    QCOMPARE(chat.presentedViewController(), nullptr);
    // A key typed into the full field is told as well.
    QCOMPARE(QApplication::focusWidget(), chat.input());
    const QString full = chat.input()->text();
    // The field is full at this point and the earlier notice is closed, so the alert that follows
    // can only come from this key. The unchanged text shows that nothing was pushed out to make
    // room.
    press(*screen.nav, Qt::Key_A);
    QTRY_VERIFY(chat.presentedViewController());
    QCOMPARE(chat.input()->text(), full);
}

// A file dragged onto the screen or the field is refused in words; dragged
// text still goes into the field.
void ChatScreenTest::droppedFileIsRefused() {
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    chat.input()->setText(u"草稿"_s);
    // Plays both halves of a drag. The drop is sent only if the target accepted the drag on entry,
    // as a window system would do, so a false result means that the target turned the data away at
    // one of the two steps.
    const auto dropOn = [](QWidget* target, QMimeData& data) {
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    };
    // Field and screen are tried separately because the field handles drops itself, and a rule on
    // the screen alone would not reach a file dropped on the field.
    for (QWidget* target : {static_cast<QWidget*>(chat.input()), static_cast<QWidget*>(&chat)}) {
        // File managers offer a dragged file both as an address and as text. Setting both makes
        // the trap real: a field that took any text would insert the path into the draft.
        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(u"/tmp/照片.png"_s)});
        file.setText(u"file:///tmp/照片.png"_s);
        // The drop is expected to be accepted although the file is refused, because only a drop
        // that is delivered can be answered with a notice.
        QVERIFY(dropOn(target, file));
        QCOMPARE(chat.input()->text(), u"草稿"_s);
        QVERIFY(chat.presentedViewController());
        QCOMPARE(chat.presentedViewController()->message(), u"这里只能发送文字，不能发送文件"_s);
        press(*screen.nav, Qt::Key_Return);
        QCOMPARE(chat.presentedViewController(), nullptr);
    }
    QMimeData words;
    words.setText(u"你好"_s);
    chat.input()->setCursorPosition(2);
    dropOn(chat.input(), words);
    // Asks only that the words arrived, not where: a line edit places dropped text by the point of
    // the drop, not by the caret.
    QVERIFY(chat.input()->text().contains(u"你好"_s));
    QCOMPARE(chat.presentedViewController(), nullptr);
}

// Up from the field reads the messages one by one, each a focused item that
// says its author, text and time; Return opens an attachment; Escape goes
// back to the field with the draft as it was.
void ChatScreenTest::messagesByKeyboard() {
    UrlCatcher catcher;
    // While registered, https links go to the catcher's "open" slot and no browser starts. The
    // guard takes the handler away on an early return as well, and being declared after the
    // catcher it runs before the catcher is destroyed.
    QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"https"_s); });
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    // Thirty plain rows, 0 to 29, then the attachment as row 30 and the visitor's line as row 31.
    // The rows named below rest on this count.
    QList<ChatAPI::Message> messages = manyMessages(30);
    ChatAPI::Message withFile = message(u"f1"_s, u"agent"_s, u"[附件] a.pdf"_s, u"10:30"_s, u"小王"_s);
    withFile.fileUrl = u"https://files.test/a.pdf"_s;
    messages.append(withFile);
    messages.append(message(u"v1"_s, u"visitor"_s, u"收到了"_s, u"10:31"_s));
    show(chat, messages);
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    chat.input()->setText(u"草稿"_s);

    // Asks the accessibility tree about the focused widget, as a screen reader would, so the
    // checks cover what is spoken and not just which row the table counts as focused.
    const auto spokenFocus = [] {
        QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        return focused ? std::pair{focused->role(), focused->text(QAccessible::Name)}
                       : std::pair{QAccessible::NoRole, QString()};
    };
    press(*screen.nav, Qt::Key_Up);
    // The first Up enters the list at its newest row, the one nearest to the field; the next ones
    // go up from there.
    QCOMPARE(chat.table()->focusedRow(), 31);
    QCOMPARE(spokenFocus(), std::pair(QAccessible::ListItem, u"我：收到了（10:31）"_s));
    press(*screen.nav, Qt::Key_Up);
    QCOMPARE(chat.table()->focusedRow(), 30);
    QCOMPARE(spokenFocus(), std::pair(QAccessible::ListItem, u"小王：[附件] a.pdf（10:30）"_s));
    press(*screen.nav, Qt::Key_Return);
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(u"https://files.test/a.pdf"_s)});
    // Its menu from the keyboard copies the text or the link.
    press(*screen.nav, Qt::Key_F10, Qt::ShiftModifier);
    // The menu is a popup window and no child the test could look up, so it is fetched as the
    // active popup. It must be closed before the arrow keys, which would otherwise move within the
    // menu.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList entries;
    for (const QAction* action : menu->actions())
        entries << action->text();
    QCOMPARE(entries, (QStringList{u"复制"_s, u"复制链接"_s, u"打开附件"_s}));
    menu->close();
    QTRY_COMPARE(chat.table()->focusedRow(), 30);
    // Up the list, each row shown as it is reached.
    for (int row = 29; row >= 25; --row) {
        press(*screen.nav, Qt::Key_Up);
        QCOMPARE(chat.table()->focusedRow(), row);
        // Row rectangles are in content coordinates; moving them up by the scroll value gives
        // viewport coordinates. contains() asks for the whole row, so one half cut off at the edge
        // fails.
        QVERIFY(chat.table()->viewport()->rect().contains(
            chat.table()->rectForRow({0, row}).translated(0, -chat.table()->verticalScrollBar()->value())));
    }
    press(*screen.nav, Qt::Key_Down);
    QCOMPARE(chat.table()->focusedRow(), 26);
    QCOMPARE(spokenFocus(), std::pair(QAccessible::ListItem, u"客服：消息 27（10:00）"_s));
    // A message arriving meanwhile leaves the reader where they are.
    ChatViewControllerTestAccess::merge(chat, {message(u"n1"_s, u"agent"_s, u"新消息"_s, u"10:40"_s)}, false);
    QCOMPARE(chat.table()->focusedRow(), 26);
    QCOMPARE(spokenFocus(), std::pair(QAccessible::ListItem, u"客服：消息 27（10:00）"_s));

    press(*screen.nav, Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), chat.input());
    QCOMPARE(chat.input()->text(), u"草稿"_s);
    // A draft selected on return would be overwritten by the next key typed.
    QVERIFY(!chat.input()->hasSelectedText());

    // The whole conversation as text, a message a line.
    press(*screen.nav, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n');
    // The 32 messages shown first and the one that arrived since. Had the copy left out the
    // newcomer, or broken a message over two lines, the count would differ.
    QCOMPARE(copied.size(), 33);
    QCOMPARE(copied.at(30), u"小王（10:30）：[附件] a.pdf"_s);
    QCOMPARE(copied.at(31), u"我（10:31）：收到了"_s);
    QCOMPARE(chat.input()->text(), u"草稿"_s);
    QTRY_VERIFY(chat.lastAnnouncement().contains(u"已复制全部 33 条消息"_s));
}

// A new session's first listing is news: its greeting is said; a history
// loaded on opening is not.
void ChatScreenTest::aNewSessionsGreetingIsHeard() {
    Screen screen = open(u"a1"_s, u"客服一"_s, {390, 844},
                         "{'items':[{'id':'h1','role':'agent','text':'上次的回复','time':'09:00'}]}", true);
    ChatViewController& chat = *screen.chat;
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    // The old reply must be in the list before its silence means anything: an announcement cannot
    // be missing for a message that has not arrived yet.
    QTRY_COMPARE(chat.table()->numberOfRows(), 1);
    QApplication::processEvents();
    QVERIFY(!chat.lastAnnouncement().contains(u"上次的回复"_s));

    m_service->enqueue(testing::ScriptedAnswer::json(
        200, testing::json("{'session_id':'s2','visitor_token':'t2','assigned_agent':'客服一'}")));
    m_service->enqueue(testing::ScriptedAnswer::json(
        200, testing::json("{'items':[{'id':'g1','role':'system','text':'客服一已接入会话','time':'10:00'},"
                           "{'id':'g2','role':'agent','text':'您好，请问有什么可以帮您？','time':'10:00',"
                           "'agent':'客服一'}]}")));
    // The spy comes before the call that starts the new session, so its end is not missed. The
    // second argument of that call asks for a new session, and the two answers queued above serve
    // it.
    QSignalSpy finished(&chat.conversation(), &Conversation::connectFinished);
    ChatViewControllerTestAccess::connectSession(chat, true);
    QVERIFY(finished.wait(10000));
    // Both greetings are expected in one announcement, a line for each, in the order of the
    // listing. The announcement may be made later than connectFinished, hence the retries.
    QTRY_VERIFY(
        chat.lastAnnouncement().contains(u"系统：客服一已接入会话\n客服一：您好，请问有什么可以帮您？"_s));
}

// The find bar spans the list however the window is resized.
void ChatScreenTest::findBarKeepsItsWidth() {
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    chat.openFind();
    // Shrinks, grows and shrinks again, coming back to 390 from the wide side: a bar that only
    // ever grew, or was placed just once, fails on the last step.
    for (int width : {300, 390, 900, 390}) {
        screen.nav->resize(width, 700);
        QApplication::processEvents();
        const QRect area = chat.table()->viewport()->geometry();
        const QRect bar = chat.findBar()->geometry();
        // Equal margins left and right, whatever they are; the next check bounds them. Less than
        // 40 pixels lost in total means less than 20 on each side.
        QCOMPARE(bar.left() - area.left(), area.right() - bar.right());
        QVERIFY2(bar.width() > area.width() - 40,
                 qPrintable(u"%1 of %2"_s.arg(bar.width()).arg(area.width())));
    }
}

void ChatScreenTest::accessibleNames() {
    Screen screen = open();
    ChatViewController& chat = *screen.chat;
    show(chat, sampleConversation());
    // show() leaves the list at its newest rows. The checks below ask for the cells of the first
    // three, so those are scrolled into view first.
    chat.table()->scrollToRow({0, 0}, toolkit::ScrollPosition::Top, false);
    // Returns the role and the name together, so that one comparison covers both. A widget without
    // an accessible interface yields NoRole and an empty name, which fails the comparison without
    // following a null pointer.
    const auto named = [](QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? std::pair{accessible->role(), accessible->text(QAccessible::Name)}
                          : std::pair{QAccessible::NoRole, QString()};
    };
    QCOMPARE(named(chat.input()), std::pair(QAccessible::EditableText, u"输入消息"_s));
    QCOMPARE(named(chat.sendBtn()), std::pair(QAccessible::Button, u"发送"_s));
    QCOMPARE(named(chat.table()), std::pair(QAccessible::List, u"消息"_s));
    QCOMPARE(named(chat.table()->cellForRow({0, 0})),
             std::pair(QAccessible::ListItem, u"系统：会话已开始，客服一为您服务（10:00）"_s));
    QCOMPARE(named(chat.table()->cellForRow({0, 1})),
             std::pair(QAccessible::ListItem, u"小王：您好，我是客服小王，请问有什么可以帮您？（10:00）"_s));
    QCOMPARE(named(chat.table()->cellForRow({0, 2})).second,
             u"我：你好，我的订单还没有发货，能帮我查一下吗？订单号 20240518-0931。（10:01）"_s);
}

void ChatScreenTest::disabledControlsLookDisabled() {
    Screen screen = open();
    ChatViewController& chat = *screen.chat;
    QPushButton* send = chat.sendBtn();
    QLineEdit* field = chat.input();
    // Two thresholds on the same distance: within 40 of the system blue counts as the active
    // title, and more than 40 from white as ink of any colour. Checked together they tell a greyed
    // title from one that has vanished.
    const auto blueTitle = [](const QColor& c) { return channelDistance(c, toolkit::systemBlue()) <= 40; };
    const auto ink = [](const QColor& c) { return channelDistance(c, Qt::white) > 40; };
    const QPoint insideField(6, field->height() / 2);

    QVERIFY(send->isEnabled() && field->isEnabled());
    // The enabled look is measured first. Without it the zero further down would prove little, as
    // a title that never was blue has no blue pixels either.
    QVERIFY(countPixels(pixelsOf(send), blueTitle) > 20);
    QVERIFY(sameColor(pixelsOf(field).pixelColor(insideField), Qt::white));

    // Disables the widgets directly, not by ending the session, so the look is tested apart from
    // the logic that decides when they are disabled.
    send->setEnabled(false);
    field->setEnabled(false);
    const QImage button = pixelsOf(send);
    QCOMPARE(countPixels(button, blueTitle), 0);
    QVERIFY(countPixels(button, ink) > 20); // the title is still there, in grey
    const QColor greyed = pixelsOf(field).pixelColor(insideField);
    // Asks for a visible difference from white, at least 10 in some channel, and leaves the exact
    // grey to the style.
    QVERIFY2(channelDistance(greyed, Qt::white) >= 10, qPrintable(greyed.name()));

    send->setEnabled(true);
    QVERIFY(countPixels(pixelsOf(send), blueTitle) > 20);
}

void ChatScreenTest::listKeepsItsPlace_data() {
    QTest::addColumn<bool>("reading");
    QTest::addColumn<QList<ChatAPI::Message>>("incoming");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("follows");
    QTest::addColumn<bool>("marker");

    // The cases follow one rule. Messages from others leave a reader where they are and raise the
    // marker; an own message, or a list that is replaced, goes to the bottom without one; messages
    // already known by id change nothing. The slice mid(3, 2) is h3 and h4, both already in the
    // list.
    const QList<ChatAPI::Message> others{message(u"n1"_s, u"agent"_s, u"新的回复"_s, u"10:00"_s)};
    const QList<ChatAPI::Message> own{message(u"n2"_s, u"visitor"_s, u"我的消息"_s, u"10:00"_s)};
    QTest::newRow("others' rows while reading") << true << others << false << false << true;
    QTest::newRow("nothing new while reading")
        << true << QList<ChatAPI::Message>{} << false << false << false;
    QTest::newRow("known rows while reading")
        << true << longConversation().mid(3, 2) << false << false << false;
    QTest::newRow("others' rows at the bottom") << false << others << false << true << false;
    QTest::newRow("own message while reading") << true << own << false << true << false;
    QTest::newRow("replaced while reading") << true << longConversation() + others << true << true << false;
}

void ChatScreenTest::listKeepsItsPlace() {
    QFETCH(bool, reading);
    QFETCH(QList<ChatAPI::Message>, incoming);
    QFETCH(bool, replace);
    QFETCH(bool, follows);
    QFETCH(bool, marker);

    Screen screen = open();
    ChatViewController& chat = *screen.chat;
    toolkit::TableView* table = chat.table();
    show(chat, longConversation());
    QVERIFY(atBottom(table));
    if (reading)
        scrollToTopByHand(table);
    // Zero for a reader at the top, the greatest offset otherwise. Content that grows below leaves
    // the offset as it is, so an unchanged value means that the reader still sees the same rows.
    const int offset = table->contentOffset();
    const int rows = static_cast<int>(chat.conversation().messages().size());

    ChatViewControllerTestAccess::merge(chat, incoming, replace);
    // Ends any scrolling that has begun before the offset is read. A list wrongly on its way to
    // the bottom would otherwise still look as if it had stayed.
    table->finishScrollAnimation();
    if (follows) {
        QVERIFY(atBottom(table));
        QVERIFY(table->cellForRow({0, table->numberOfRows() - 1}));
    } else {
        QCOMPARE(table->contentOffset(), offset);
    }
    QCOMPARE(markerShown(chat), marker);
    if (!marker)
        return;

    // The marker sits over the list and jumps to the newest row.
    QVERIFY(table->numberOfRows() > rows);
    QPushButton* button = newMessagesMarker(chat);
    QCOMPARE(button->text(), u"新消息"_s);
    // The marker is a child of the table, so its geometry is already in the table's coordinates
    // and can be compared with the table's rectangle.
    QVERIFY(table->rect().contains(button->geometry()));
    // A click on the marker must not take the keyboard away from the field, so it accepts no focus
    // at all.
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(button, Qt::LeftButton);
    table->finishScrollAnimation();
    QVERIFY(atBottom(table));
    QVERIFY(!markerShown(chat));
}

void ChatScreenTest::pollKeepsTheReadingPlace() {
    QJsonArray items;
    for (const ChatAPI::Message& m : longConversation())
        items.append(
            QJsonObject{{u"id"_s, m.id}, {u"role"_s, m.role}, {u"text"_s, m.text}, {u"time"_s, m.time}});
    // The long list arrives as the first listing here, not through show(), so that the polls meet
    // a conversation that was loaded in the ordinary way.
    Screen screen = open(u"a1"_s, u"客服一"_s, {390, 844},
                         QJsonDocument(QJsonObject{{u"items"_s, items}}).toJson(QJsonDocument::Compact));
    ChatViewController& chat = *screen.chat;
    toolkit::TableView* table = chat.table();
    table->finishScrollAnimation();
    QVERIFY(atBottom(table));
    scrollToTopByHand(table);

    // Polls: one with nothing new, one with a reply from the agent.
    QSignalSpy pulled(&chat.conversation(), &Conversation::pullFinished);
    m_service->enqueue(testing::ScriptedAnswer::json(200, testing::json("{'items':[]}")));
    m_service->enqueue(testing::ScriptedAnswer::json(
        200, testing::json("{'items':[{'id':'n1','role':'agent','text':'新的回复','time':'10:00'}]}")));
    // One poll at a time: the next starts only when the last has reported, so each takes the
    // answer meant for it. The spy keeps its entries, which is why its size is compared with the
    // poll's number.
    for (int poll = 1; poll <= 2; ++poll) {
        (void)ChatViewControllerTestAccess::pull(chat, true);
        QTRY_COMPARE_WITH_TIMEOUT(pulled.size(), poll, 10000);
        // The second argument of pullFinished is read as success. A failed poll would leave the
        // list in place as well, so the checks on the offset need this one in front of them.
        QVERIFY(pulled.last().at(1).toBool());
        // An offset of 0 is also what a scroll animation shows at its very start, so the list must
        // be at rest as well.
        QVERIFY(!table->isScrollAnimating());
        QCOMPARE(table->contentOffset(), 0);
    }
    // The forty rows and the one reply: a poll adds to the list, and the empty answer before it
    // has removed nothing.
    QCOMPARE(chat.conversation().messages().size(), 41);
    QVERIFY(markerShown(chat));
}

void ChatScreenTest::markerGoesAtTheBottom() {
    Screen screen = open();
    ChatViewController& chat = *screen.chat;
    toolkit::TableView* table = chat.table();
    show(chat, longConversation());
    scrollToTopByHand(table);
    ChatViewControllerTestAccess::merge(chat, {message(u"n1"_s, u"agent"_s, u"新的回复"_s, u"10:00"_s)},
                                        false);
    QVERIFY(markerShown(chat));
    // Part of the way down it stays; at the bottom it goes.
    auto* bar = table->findChild<QScrollBar*>(u"tableScrollIndicator"_s);
    // One page down from the top of forty rows still leaves the newest ones below the edge, so
    // there is something left for the marker to point to.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QVERIFY(markerShown(chat));
    // Reaches the end by the bar and not by clicking the marker, so this is the list noticing
    // where it is; the click is covered in listKeepsItsPlace.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(atBottom(table));
    QVERIFY(!markerShown(chat));
}

void ChatScreenTest::selectionStaysWhenMessagesArrive() {
    Screen screen = open();
    ChatViewController& chat = *screen.chat;
    toolkit::TableView* table = chat.table();
    show(chat, longConversation());
    QVERIFY(atBottom(table));

    // The visitor drags over part of the newest message, to copy it.
    const int row = table->numberOfRows() - 1;
    auto* cell = static_cast<BubbleCell*>(table->cellForRow({0, row}));
    BubbleText* bubble = cell->bubble();
    const int y = bubble->height() / 2;
    // Works the drag out from the font: the start lies one pixel past "第 " and the end one pixel
    // past "第 39 条", so the selection takes in "39 条". The extra pixel keeps each point just
    // inside the next character and away from a boundary that rounding could shift.
    const int from = bubble->fontMetrics().horizontalAdvance(u"第 "_s) + 1;
    const int to = bubble->fontMetrics().horizontalAdvance(u"第 39 条"_s) + 1;
    QTest::mousePress(bubble, Qt::LeftButton, {}, QPoint(from, y));
    QTest::mouseMove(bubble, QPoint(to, y));
    QTest::mouseRelease(bubble, Qt::LeftButton, {}, QPoint(to, y));
    QCOMPARE(bubble->selectedText(), u"39 条"_s);

    // Replies come in and the list follows them; the selection stays put.
    for (int i = 0; i < 3; ++i) {
        // Three messages, added one by one, so the cells are laid out again several times. The ids
        // differ because a known id would not add a row.
        ChatViewControllerTestAccess::merge(
            chat, {message(u"n%1"_s.arg(i), u"agent"_s, u"新的回复"_s, u"10:00"_s)}, false);
        table->finishScrollAnimation();
        QVERIFY(atBottom(table));
    }
    // The cell must be the same object as before. A list that recycled it, or built a new one
    // while following the replies, would show the same text but lose the visitor's selection.
    QCOMPARE(table->cellForRow({0, row}), cell);
    QCOMPARE(bubble->text(), u"第 39 条消息"_s);
    QCOMPARE(bubble->selectedText(), u"39 条"_s);
}

namespace {

// Tinted pixels along a widget's edges, clear of a centred title: a ring.
int ringPixels(const QWidget* widget) {
    const QImage image = pixelsOf(widget);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Looks only at a band five pixels wide along each side. The blue title stands in the
            // middle and stays outside it, so any blue counted here comes from the focus ring.
            const bool edge = x < 5 || y < 5 || x >= image.width() - 5 || y >= image.height() - 5;
            if (edge && channelDistance(image.pixelColor(x, y), toolkit::systemBlue()) <= 60)
                ++count;
        }
    return count;
}

// Key by key to whatever has the focus, any script: each key carries its text.
void type(const QString& text) {
    for (const QChar c : text) {
        // Looked up again for each character because the first one may move the focus: typed at
        // the send button, "t" goes to the field, and "wo" must follow it there. The unknown key
        // code makes the text of the event the sole carrier of the character.
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(focus, &release);
    }
}

// Pixels of `area` that are not the background at its top left: ink, even
// the faint grey of a placeholder in a greyed field.
int inkPixels(const QImage& image, const QRect& area) {
    // The pixel at the top left is taken as the background, so the area has to begin on a spot
    // without text. This way the count works on a white field and on a greyed one alike.
    const QColor background = image.pixelColor(area.topLeft());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (channelDistance(image.pixelColor(x, y), background) > 12)
                ++count;
    return count;
}

// Pixels where two images of one size differ to the eye; the rounded corners'
// smoothing may differ by a shade.
int pixelsApart(const QImage& one, const QImage& other) {
    // Images of different sizes count as wholly different, so a widget that changed its size
    // cannot pass a comparison with zero.
    if (one.size() != other.size())
        return one.width() * one.height();
    int count = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if (channelDistance(one.pixelColor(x, y), other.pixelColor(x, y)) > 8)
                ++count;
    return count;
}

// Where the click in typingGoesIntoTheField lands. The three places belong to different widgets,
// the table's viewport, a bubble and the marker, so each could take the focus in its own way.
enum class Click { ListBackground, BubbleText, Marker };

} // namespace

Q_DECLARE_METATYPE(Click)

void ChatScreenTest::tabGoesBetweenFieldAndButton() {
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    // No ring while the focus is elsewhere. This gives meaning to the count further down and makes
    // sure that the title does not reach into the band being counted.
    QCOMPARE(ringPixels(chat.sendBtn()), 0);
    type(u"草稿一半"_s);
    // The caret is put between the second and the third of four characters. At either end, a caret
    // reset on the way round could not be told from one that was kept.
    chat.input()->setCursorPosition(2);

    press(*screen.nav, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), chat.sendBtn());
    // The person sees where the focus went.
    QVERIFY2(ringPixels(chat.sendBtn()) > 40, qPrintable(QString::number(ringPixels(chat.sendBtn()))));
    // On to the bar's two buttons, and round to the field.
    const toolkit::NavigationBar* bar = screen.nav->navigationBar();
    // The whole circle is field, send button, back button, menu button and field again. The back
    // button is part of it because the screen was opened over a root.
    const QList<QWidget*> stops{bar->backButton(), bar->rightButton(), chat.input()};
    for (QWidget* stop : stops) {
        press(*screen.nav, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), stop);
    }
    QCOMPARE(ringPixels(chat.sendBtn()), 0);
    // Back again, the same stops the other way; the draft comes back as it
    // was left, caret in place and nothing selected, so typing goes on.
    const QList<QWidget*> backwards{bar->rightButton(), bar->backButton(), chat.sendBtn(), chat.input()};
    for (QWidget* stop : backwards) {
        // Shift+Tab reaches a widget as Key_Backtab with the modifier still set, so it is sent in
        // that form.
        press(*screen.nav, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), stop);
    }
    // A line edit normally selects its text when Tab brings the focus, and the next character
    // would then replace the draft. The character typed below, landing between the two halves,
    // proves the same from the visitor's side.
    QVERIFY(!chat.input()->hasSelectedText());
    QCOMPARE(chat.input()->cursorPosition(), 2);
    type(u"的"_s);
    QCOMPARE(chat.input()->text(), u"草稿的一半"_s);
}

void ChatScreenTest::typingGoesIntoTheField_data() {
    QTest::addColumn<Click>("click");
    QTest::newRow("a click on the list's background") << Click::ListBackground;
    QTest::newRow("a click on a bubble's text") << Click::BubbleText;
    QTest::newRow("a click on the new-messages marker") << Click::Marker;
}

// "one", Tab, "two", a click in the list, "three": all of it in the field.
void ChatScreenTest::typingGoesIntoTheField() {
    QFETCH(Click, click);
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    toolkit::TableView* table = chat.table();
    show(chat, manyMessages(60));
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());

    type(u"one"_s);
    press(*screen.nav, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), chat.sendBtn());
    // Typed while the send button has the focus. The first letter has to move the focus and also
    // arrive in the field, as a lost "t" would show in the text compared below.
    type(u"two"_s);
    QCOMPARE(QApplication::focusWidget(), chat.input());
    QCOMPARE(chat.input()->text(), u"onetwo"_s);

    // Away again, then a click in the list.
    press(*screen.nav, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), chat.sendBtn());
    switch (click) {
    case Click::ListBackground:
        // Thirty pixels from the right edge of a window 390 wide is 360. Agent bubbles start at 12
        // and take at most 304, so they end by 316 and the click meets the background.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          QPoint(table->width() - 30, table->height() / 2));
        break;
    case Click::BubbleText: {
        auto* cell = static_cast<BubbleCell*>(table->cellForRow({0, table->numberOfRows() - 1}));
        QVERIFY(cell);
        QTest::mouseClick(cell->bubble(), Qt::LeftButton, {}, QPoint(4, cell->bubble()->height() / 2));
        break;
    }
    case Click::Marker:
        // The marker appears only for news that arrives while older messages are being read, so
        // the list is scrolled away from its end before the message is merged.
        scrollToTopByHand(table);
        ChatViewControllerTestAccess::merge(chat, {message(u"n1"_s, u"agent"_s, u"新的回复"_s, u"10:00"_s)},
                                            false);
        QVERIFY(markerShown(chat));
        QTest::mouseClick(newMessagesMarker(chat), Qt::LeftButton);
        break;
    }
    QCOMPARE(QApplication::focusWidget(), chat.input());
    type(u"three"_s);
    QCOMPARE(chat.input()->text(), u"onetwothree"_s);
    QCOMPARE(chat.presentedViewController(), nullptr);
}

namespace {

// A key of the reading tables: a Qt::Key, with Ctrl when above Qt::Key_unknown.
void pressReadingKey(QWidget& window, int key) {
    // Ctrl is packed into the number by adding Qt::Key_unknown, which is greater than the
    // navigation keys used here. Ctrl+Home is thus Key_unknown + Key_Home: above the limit, and
    // the subtraction gives Key_Home back. A plain PageUp stays below it and is pressed without a
    // modifier.
    if (key > Qt::Key_unknown)
        press(window, Qt::Key(key - Qt::Key_unknown), Qt::ControlModifier);
    else
        press(window, Qt::Key(key));
}

} // namespace

void ChatScreenTest::readingKeysFromTheField_data() {
    QTest::addColumn<QList<int>>("keys"); // Qt::Key, Ctrl when above Qt::Key_unknown
    QTest::addColumn<QString>("where");   // "top", "bottom", "page up", "two pages up"

    constexpr int ctrl = Qt::Key_unknown;
    QTest::newRow("PageUp") << QList<int>{Qt::Key_PageUp} << u"page up"_s;
    QTest::newRow("PageUp twice") << QList<int>{Qt::Key_PageUp, Qt::Key_PageUp} << u"two pages up"_s;
    QTest::newRow("PageUp twice, PageDown")
        << QList<int>{Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageDown} << u"page up"_s;
    QTest::newRow("Ctrl+Home") << QList<int>{ctrl + Qt::Key_Home} << u"top"_s;
    QTest::newRow("Ctrl+Home, Ctrl+End")
        << QList<int>{ctrl + Qt::Key_Home, ctrl + Qt::Key_End} << u"bottom"_s;
    QTest::newRow("Ctrl+Home, PageDown")
        << QList<int>{ctrl + Qt::Key_Home, Qt::Key_PageDown} << u"page down"_s;
}

void ChatScreenTest::readingKeysFromTheField() {
    QFETCH(QList<int>, keys);
    QFETCH(QString, where);

    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    toolkit::TableView* table = chat.table();
    // Two hundred rows, so that two pages up from the end still stop short of the top. With a
    // short list the offset would be held at 0 and the sums below would not come out.
    show(chat, manyMessages(200));
    QVERIFY(atBottom(table));
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    type(u"draft"_s);
    chat.input()->setCursorPosition(2);
    // The expected offsets are counted from here in whole viewport heights. With the end at 6000
    // and a viewport of 700, two pages up give 4600, and going one page down again gives 5300, the
    // same as a single page up.
    const int bottom = table->contentOffset();
    const int page = table->viewport()->height();

    for (const int key : keys)
        pressReadingKey(*screen.nav, key);
    // The list moved; the field kept the focus, its text and its cursor.
    QCOMPARE(QApplication::focusWidget(), chat.input());
    QCOMPARE(chat.input()->text(), u"draft"_s);
    // Home, End and the page keys mean something to a text field as well, so the caret is checked
    // along with the text: a key that moved the list must not have moved it too.
    QCOMPARE(chat.input()->cursorPosition(), 2);
    if (where == u"top"_s) {
        QCOMPARE(table->contentOffset(), 0);
        QVERIFY(table->cellForRow({0, 0}));
    } else if (where == u"bottom"_s) {
        QVERIFY(atBottom(table));
        QVERIFY(table->cellForRow({0, 199}));
    } else if (where == u"page down"_s) {
        QCOMPARE(table->contentOffset(), page);
    } else {
        const int pages = where == u"page up"_s ? 1 : 2;
        QCOMPARE(table->contentOffset(), bottom - pages * page);
    }
}

void ChatScreenTest::readingKeysInTheList_data() {
    QTest::addColumn<QList<int>>("keys"); // Qt::Key, Ctrl when above Qt::Key_unknown
    QTest::addColumn<QString>("where");   // the row focused: "first", "last", "top", "bottom" on screen

    constexpr int ctrl = Qt::Key_unknown;
    QTest::newRow("PageUp") << QList<int>{Qt::Key_PageUp} << u"top"_s;
    QTest::newRow("PageUp twice") << QList<int>{Qt::Key_PageUp, Qt::Key_PageUp} << u"top"_s;
    QTest::newRow("Ctrl+Home") << QList<int>{ctrl + Qt::Key_Home} << u"first"_s;
    QTest::newRow("Ctrl+Home, PageDown") << QList<int>{ctrl + Qt::Key_Home, Qt::Key_PageDown} << u"bottom"_s;
    QTest::newRow("Ctrl+Home, Ctrl+End") << QList<int>{ctrl + Qt::Key_Home, ctrl + Qt::Key_End} << u"last"_s;
}

// Moving the list by pages from a focused message takes the focus along, so
// that a screen reader says the message the page shows.
void ChatScreenTest::readingKeysInTheList() {
    QFETCH(QList<int>, keys);
    QFETCH(QString, where);

    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    show(chat, manyMessages(200));
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    toolkit::TableView* table = chat.table();
    // Up enters the list at the newest row, so the keys that follow are handled with a message
    // focused and not the field. That is the difference from readingKeysFromTheField.
    press(*screen.nav, Qt::Key_Up);
    QCOMPARE(table->focusedRow(), 199);
    const int bottom = table->contentOffset();

    for (const int key : keys) {
        const int before = table->contentOffset();
        pressReadingKey(*screen.nav, key);
        // Checked after each key and not once at the end: for Ctrl+Home followed by Ctrl+End the
        // list returns to where it began, and the final offset alone could not show that either
        // key had worked.
        QVERIFY2(table->contentOffset() != before, "the list moved");
    }
    const int top = table->contentOffset();
    const int row = table->focusedRow();
    if (where == u"first"_s)
        QCOMPARE(row, 0);
    else if (where == u"last"_s)
        QCOMPARE(row, 199);
    else if (where == u"top"_s)
        QCOMPARE(row, table->rowAt(top));
    else
        QCOMPARE(row, table->rowAt(top + table->viewport()->height() - 1));
    QVERIFY(where != u"top"_s || top < bottom);
    // The row is all on screen, and the focus says it.
    QVERIFY(table->viewport()->rect().contains(table->rectForRow({0, row}).translated(0, -top)));
    QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    QVERIFY(focused);
    QCOMPARE(focused->role(), QAccessible::ListItem);
    QCOMPARE(focused->text(QAccessible::Name), u"客服：消息 %1（10:00）"_s.arg(row + 1));
}

void ChatScreenTest::endedConversationSaysWhereToGo() {
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    QLineEdit* field = chat.input();
    // The right half of the field, where the short placeholder never reaches.
    const QRect rightHalf(field->width() / 2, 8, field->width() / 2 - 10, field->height() - 16);
    QCOMPARE(field->placeholderText(), u"输入消息"_s);
    // The baseline for the ink count: the short placeholder leaves this half empty, so ink found
    // here later must come from the longer hint.
    QCOMPARE(inkPixels(pixelsOf(field), rightHalf), 0);

    ChatViewControllerTestAccess::onClosed(chat);
    QVERIFY(!field->isEnabled());
    QCOMPARE(field->placeholderText(), u"会话已结束，可在\u201c菜单\u201d中开始新会话"_s);
    const QImage placeholder = pixelsOf(field);
    QVERIFY(inkPixels(placeholder, rightHalf) > 20);
    // With a draft, a person still sees where to go, as without one; the
    // draft stays the field's text, and its tip and a reader say the same.
    field->setText(u"没发出去的话"_s);
    // The picture with a draft must match the one without, so the hint is painted in place of the
    // text. text() still returns the draft, and so the two checks have to stand side by side: one
    // for what is seen, one for what is kept.
    QCOMPARE(pixelsApart(pixelsOf(field), placeholder), 0);
    QCOMPARE(field->text(), u"没发出去的话"_s);
    QCOMPARE(field->toolTip(), field->placeholderText());
    QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description),
             field->placeholderText());

    // A new session takes text again, and says so.
    m_service->enqueue(testing::ScriptedAnswer::json(
        200, testing::json("{'session_id':'s2','visitor_token':'t2','assigned_agent':'客服一'}")));
    m_service->enqueue(testing::ScriptedAnswer::json(200, testing::json("{'items':[]}")));
    ChatViewControllerTestAccess::connectSession(chat, true);
    // Checked without waiting: the field opens as soon as a new session is asked for, before the
    // service has answered, and the visitor can go on typing meanwhile.
    QVERIFY(field->isEnabled());
    QCOMPARE(field->placeholderText(), u"输入消息"_s);
    // The draft shows again where it was typed, and the hint is gone.
    const QImage draft = pixelsOf(field);
    QVERIFY(inkPixels(draft, QRect(10, 8, field->width() / 2 - 10, field->height() - 16)) > 20);
    QCOMPARE(inkPixels(draft, rightHalf), 0);
    // The spy may be made this late because the answer comes in through the event loop, which
    // wait() runs. Waiting for it uses up both queued answers before the screen goes away.
    QSignalSpy finished(&chat.conversation(), &Conversation::connectFinished);
    QVERIFY(finished.wait(10000));
}

void ChatScreenTest::bubblesKeepAReadingWidth_data() {
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("widest"); // of a bubble, in pixels: its lines wrap within it

    QTest::newRow("a phone's width: 78%") << 390 << 304;
    QTest::newRow("800: the reading width, under 78%") << 800 << 600;
    QTest::newRow("1100: the reading width") << 1100 << 600;
    QTest::newRow("1600: the reading width") << 1600 << 600;
}

void ChatScreenTest::bubblesKeepAReadingWidth() {
    QFETCH(int, windowWidth);
    QFETCH(int, widest);

    Screen screen = open(u"a1"_s, u"客服一"_s, {windowWidth, 700});
    ChatViewController& chat = *screen.chat;
    // Four hundred characters without a blank, enough to wrap even at the widest limit, so each
    // bubble needs its full width and the cap is really put to the test.
    const QString longLine = QString(400, u'字');
    show(chat, {message(u"1"_s, u"visitor"_s, longLine, u"10:00"_s),
                message(u"2"_s, u"agent"_s, longLine, u"10:00"_s),
                message(u"3"_s, u"system"_s, longLine, u"10:00"_s)});
    toolkit::TableView* table = chat.table();
    table->scrollToRow({0, 0}, toolkit::ScrollPosition::Top, false);
    const QImage image = pixelsOf(table->viewport());
    const auto widthOf = [&](int row, const QColor& color) {
        // Measures what is painted: the box around the pixels of the bubble's colour inside its
        // row. The row is cut to the visible part first, since a tall bubble may run past the
        // viewport; its width can still be read from the lines on screen. If the colour is not
        // found the box is empty and the width 0, which fills() rejects.
        const QRect rect = table->rectForRow({0, row}).translated(0, -table->contentOffset());
        QRect box;
        for (int y = std::max(0, rect.top()); y <= std::min(rect.bottom(), image.height() - 1); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (sameColor(image.pixelColor(x, y), color))
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    // As wide as its lines, which fill the width but for less than a glyph.
    const auto fills = [widest](const QRect& bubble) {
        // Lines break between whole characters, so a bubble may fall short of the limit by up to a
        // glyph. For 304 this accepts widths from 289 to 304.
        return bubble.width() <= widest && bubble.width() > widest - 16;
    };
    // The visitor's blue bubble, 12 from the right edge.
    const QRect visitor = widthOf(0, toolkit::rgba(0.11, 0.31, 0.85, 1));
    QVERIFY2(fills(visitor), qPrintable(QString::number(visitor.width())));
    QCOMPARE(visitor.right() + 1, windowWidth - 12);
    // The agent's white bubble, 12 from the left edge.
    const QRect agent = widthOf(1, Qt::white);
    QVERIFY2(fills(agent), qPrintable(QString::number(agent.width())));
    QCOMPARE(agent.left(), 12);
    // The system note: no wider, centred between its insets.
    if (table->cellForRow({0, 2})) {
        // The note is measured only when its cell exists, because in a narrow window the two long
        // bubbles above can push it out of view. Its margins may differ by one pixel, for the case
        // where the free space is odd.
        const QRect note = widthOf(2, toolkit::rgba(0.89, 0.91, 0.94, 1));
        QVERIFY(note.width() <= widest);
        QVERIFY(qAbs(note.left() - (windowWidth - note.right() - 1)) <= 1);
    }
}

void ChatScreenTest::findsAcrossCaseAndWidth_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<int>>("rows"); // that hold a hit, in order

    // The three spellings must find the same rows, whose texts hold "ABC1", the full-width "ａｂｃ１"
    // and "abc1". The word 订单 stands in rows 1 and 38 but not in 20, so that case also shows that
    // rows are matched by their text and not merely by holding a code.
    QTest::newRow("half-width lower case") << u"abc1"_s << QList<int>{1, 20, 38};
    QTest::newRow("full-width upper case") << u"ＡＢＣ１"_s << QList<int>{1, 20, 38};
    QTest::newRow("mixed") << u"aBｃ1"_s << QList<int>{1, 20, 38};
    QTest::newRow("Chinese") << u"订单"_s << QList<int>{1, 38};
    QTest::newRow("nowhere") << u"xyz"_s << QList<int>{};
    QTest::newRow("attachment notice") << u"附件"_s << QList<int>{5, 7};
}

// A find hit's yellow, read from the row's pixels.
bool hitMarked(const toolkit::TableView& table, int row) {
    // A row without a cell on screen counts as not marked. A check that a hit is marked therefore
    // asks for two things, the colour and that the list has scrolled to it. The threshold of 30
    // pixels passes over stray edge pixels that happen to come close to the colour.
    auto* cell = static_cast<BubbleCell*>(table.cellForRow({0, row}));
    if (!cell || !cell->isVisible())
        return false;
    return countPixels(pixelsOf(cell->bubble()), [](const QColor& c) {
               return channelDistance(c, BubbleText::highlightColor()) <= 8;
           }) > 30;
}

void ChatScreenTest::findsAcrossCaseAndWidth() {
    QFETCH(QString, query);
    QFETCH(QList<int>, rows);

    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    toolkit::TableView* table = chat.table();
    QList<ChatAPI::Message> messages = longConversation();
    messages[1].text = u"您的订单 ABC1 已发货"_s;
    messages[20].text = u"编号 ａｂｃ１ 收到"_s;
    messages[38].text = u"订单号 abc1 ok"_s;
    // Attachments without text: found by the notice their bubbles show.
    for (const int row : {5, 7}) {
        // These two rows have no text at all, so a search through the text alone would miss them.
        // Row 7 has no file name either, which leaves the notice as the sole thing to find.
        messages[row].text.clear();
        messages[row].attachmentNotice = true;
        messages[row].fileName = row == 5 ? u"a.pdf"_s : QString();
    }
    show(chat, messages);
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    // A draft is typed before the search, so that the end of the test can show it neither lost nor
    // mixed with the query.
    type(u"draft"_s);

    press(*screen.nav, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(chat.isFinding());
    // The field and the counter of the bar are looked up by object name; renaming either in the
    // bar breaks the lookup here and in findFollowsNewRows.
    QLineEdit* findField = chat.findBar()->findChild<QLineEdit*>(u"findField"_s);
    QCOMPARE(QApplication::focusWidget(), findField);
    type(query);
    const QLabel* count = chat.findBar()->findChild<QLabel*>(u"findCount"_s);
    const qsizetype total = rows.size();
    const auto highlighted = [&](int row) { return hitMarked(*table, row); };
    if (total == 0) {
        QCOMPARE(count->text(), u"0/0"_s);
    } else {
        // The newest hit comes first: it is where the reader stands.
        QCOMPARE(count->text(), u"%1/%2"_s.arg(total).arg(total));
        QVERIFY(highlighted(rows.last()));
        // Return goes on (wrapping to the first), Shift+Return back.
        press(*screen.nav, Qt::Key_Return);
        // From the last hit, Return wraps round: with three hits the counter goes from 3/3 to 1/3,
        // and Shift+Return takes it back to 3/3. In "%1/%1" the one argument fills both places.
        QCOMPARE(count->text(), u"1/%1"_s.arg(total));
        QVERIFY(highlighted(rows.first()));
        QVERIFY(!highlighted(rows.last()));
        press(*screen.nav, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(count->text(), u"%1/%1"_s.arg(total));
        QVERIFY(highlighted(rows.last()));
    }
    QCOMPARE(QApplication::focusWidget(), findField);

    // Escape: the bar goes, the mark goes, the keyboard is back in the field.
    press(*screen.nav, Qt::Key_Escape);
    QVERIFY(!chat.isFinding());
    QCOMPARE(QApplication::focusWidget(), chat.input());
    QCOMPARE(chat.input()->text(), u"draft"_s);
    // Looks at each row that held a hit, not just the current one, so a mark left behind by an
    // earlier step is noticed as well, as far as its row is on screen.
    for (const int row : rows)
        QVERIFY(!highlighted(row));
    // Typing goes on after the draft, not over it.
    type(u"x"_s);
    QCOMPARE(chat.input()->text(), u"draftx"_s);
}

// Rows that come and go while the bar is open: the hit shown stays where it
// is, and "n/m" keeps counting from it.
void ChatScreenTest::findFollowsNewRows() {
    Screen screen = openOverRoot();
    ChatViewController& chat = *screen.chat;
    const toolkit::TableView& table = *chat.table();
    QList<ChatAPI::Message> messages = longConversation();
    // Hits in rows 30, 33 and 36, close enough to the end for the search to start near the newest
    // message. They are written in small letters and searched for as "OK".
    for (const int row : {30, 33, 36})
        messages[row].text = u"第 %1 条 ok"_s.arg(row);
    show(chat, messages);
    QTRY_COMPARE(QApplication::focusWidget(), chat.input());
    press(*screen.nav, Qt::Key_F, Qt::ControlModifier);
    type(u"OK"_s);
    const QLabel* count = chat.findBar()->findChild<QLabel*>(u"findCount"_s);
    QCOMPARE(count->text(), u"3/3"_s);
    // Goes back from the newest hit, row 36, to the middle one, row 33. From there new hits can
    // appear below, and the steps in both directions lead somewhere.
    press(*screen.nav, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(count->text(), u"2/3"_s);
    QVERIFY(hitMarked(table, 33));
    // A screen reader hears the count and the message found.
    QTRY_COMPARE(
        chat.lastAnnouncement().split(u'\n').last(),
        u"第 2 个，共 3 个。%1：第 33 条 ok"_s.arg(ChatViewController::spokenAuthor(messages.at(33))));

    // A new message with a hit, below: the hit shown stays.
    ChatViewControllerTestAccess::merge(chat, {message(u"n1"_s, u"agent"_s, u"新的 ok"_s, u"10:00"_s)},
                                        false);
    // The new message is row 40, below the hit shown. The total rises to 4 while the position
    // stays 2, because two of the hits lie at or above row 33.
    QCOMPARE(count->text(), u"2/4"_s);
    QVERIFY(hitMarked(table, 33));
    // Steps on from row 33 through 36 and the new row 40, then wraps to row 30, so the new hit has
    // been put in its place in the order and not just counted.
    for (const auto& [row, shown] : {std::pair{36, u"3/4"_s}, {40, u"4/4"_s}, {30, u"1/4"_s}}) {
        press(*screen.nav, Qt::Key_Return);
        QCOMPARE(count->text(), shown);
        QTRY_VERIFY(hitMarked(table, row));
    }

    // A reload without the row shown: no hit is shown until the next step.
    messages[30].text = u"第 30 条"_s;
    // The replacement also drops the message merged above, since the list passed in never had it.
    // Of the four hits, row 30 has lost its word and row 40 is gone, which leaves 33 and 36: 0/2,
    // with none of them current.
    ChatViewControllerTestAccess::merge(chat, messages, true);
    QCOMPARE(count->text(), u"0/2"_s);
    press(*screen.nav, Qt::Key_Return);
    // The step goes on from where the lost hit was: after row 30 the next hit is row 33, the first
    // of the two that remain.
    QCOMPARE(count->text(), u"1/2"_s);
    QTRY_VERIFY(hitMarked(table, 33));
}

// Supplies the program's main function for this class. The generated moc file is included after it
// because a class with Q_OBJECT that is defined in a source file needs its meta-object code
// compiled in that same file, where the definition is known.
SEAT_TEST_MAIN(ChatScreenTest)
#include "tst_chatscreen.moc"
