// The entry screen's paste field: a pasted seat link or listed code opens its
// conversation as a launch link would; anything else shows a problem line.
// Keys go to whatever has the focus, as a person's would.
#include "AppFixture.h"
#include "TestMain.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <app/AppDelegate.h>
#include <app/Drafts.h>
#include <app/EntryViewController.h>
#include <app/NotificationSwitch.h>
#include <screens/ChatViewController.h>
#include <service/Config.h>
#include <toolkit/Announcer.h>
#include <toolkit/NavigationController.h>

using testing::json;

namespace {

// "entry" or "entry, chat(CODE, NAME)".
QString describeStack(const AppDelegate& delegate) {
    QStringList parts;
    // Goes from the bottom of the stack to the top. A controller that is neither the entry screen
    // nor a conversation becomes "?", so it shows up in a failed comparison.
    for (toolkit::ViewController* controller : delegate.navigationController()->viewControllers()) {
        if (auto* chat = qobject_cast<ChatViewController*>(controller))
            parts << QStringLiteral("chat(%1, %2)")
                         .arg(chat->conversation().agentCode(), chat->conversation().seatName());
        else
            parts << (controller == delegate.entry() ? QStringLiteral("entry") : QStringLiteral("?"));
    }
    return parts.join(QStringLiteral(", "));
}

// Asked again for every key, since a key may itself move the focus. It is null while no widget of
// the application has the focus.
QWidget* focused() {
    return QApplication::focusWidget();
}

} // namespace

class TestPasteBox : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;
    std::unique_ptr<ChatAPI::Client> m_client; // outlives the delegate
    // Built anew for every row, and declared after the objects it is given, so it is also
    // destroyed before them.
    std::unique_ptr<AppDelegate> m_delegate;

    EntryViewController* entry() const { return m_delegate->entry(); }
    // Found by object name on each call, because a pointer kept from one row would dangle once the
    // next delegate is made.
    QLineEdit* field() const { return entry()->findChild<QLineEdit*>(QStringLiteral("link")); }
    QLabel* problem() const { return entry()->findChild<QLabel*>(QStringLiteral("problem")); }

private Q_SLOTS:
    void initTestCase() {
        apptest::useAppNames();
        // Nothing listens at this address. The tests look at routing and the screen stack, which
        // need no connected conversation.
        m_client = apptest::closedLoopbackClient();
        // The codes are written as "K9" and "vip-1" on purpose: conversations are expected under
        // "k9" and "vip1", in lower case and without punctuation.
        apptest::writeSeatsFile(json("[{'code':'K9','name':'客服小李'},{'code':'vip-1','name':'VIP'}]"));
    }

    // A first start: nothing stored, nothing on the clipboard, the window active.
    void init() {
        // Rows that open a conversation store its code, and the next row must not start with it.
        apptest::preferences().remove(EntryViewController::agentCodeKey());
        QGuiApplication::clipboard()->clear();
        m_delegate = std::make_unique<AppDelegate>(*m_client, m_drafts, m_notifications);
        m_delegate->didFinishLaunching();
        QCoreApplication::sendPostedEvents();
        m_delegate->window()->activateWindow();
        // Without an active window there is no focus widget, and the key events would have no
        // target.
        QVERIFY(QTest::qWaitForWindowActive(m_delegate->window()));
    }
    void cleanup() { m_delegate.reset(); }

    void focusStartsInTheField() {
        QCOMPARE(focused(), field());
        // focusPolicy is a set of bits, so this asks only that Tab can reach the field, whatever
        // else is allowed.
        QVERIFY(field()->focusPolicy() & Qt::TabFocus);
        for (const QLabel* label : entry()->findChildren<QLabel*>())
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        QVERIFY(problem()->isHidden());
        QCOMPARE(field()->placeholderText(), QStringLiteral("粘贴座席链接或代号"));
        QCOMPARE(entry()->findChild<QPushButton*>(QStringLiteral("open"))->text(), QStringLiteral("打开"));
    }

    void routes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("button"); // else the Return key
        QTest::addColumn<QString>("stack");
        // Empty where nothing may be stored: a missing setting reads as an empty string.
        QTest::addColumn<QString>("stored");

        const QString entryOnly = QStringLiteral("entry");
        const QString k9 = QStringLiteral("entry, chat(k9, 客服小李)");
        QTest::newRow("app link, Return") << "seat8426://open/K9" << false << k9 << "k9";
        QTest::newRow("app link, button") << "seat8426://open/K9" << true << k9 << "k9";
        // The spaces are dropped, "vip-1" becomes "vip1", and the name comes from the seats file.
        QTest::newRow("web link with spaces around")
            << "  https://cs.example/c/8426lun/?a=vip-1  " << false << "entry, chat(vip1, VIP)"
            << "vip1";
        // A link may name a code that is not in the seats file. "Q-7" opens as "q7", which then
        // serves as the name too.
        QTest::newRow("unlisted code in a link") << "seat8426://open?a=Q-7" << true << "entry, chat(q7, q7)"
                                                 << "q7";
        QTest::newRow("listed code") << " K-9 " << false << k9 << "k9";
        // The same code as above, but bare: without a link around it, only a listed code opens.
        QTest::newRow("unlisted bare code") << "q7" << false << entryOnly << "";
        QTest::newRow("web link without a code")
            << "https://cs.example/c/8426lun/" << true << entryOnly << "";
        // Nothing is left of "--" once the punctuation is dropped, so there is no code to open.
        QTest::newRow("code of only punctuation") << "seat8426://open/--" << false << entryOnly << "";
        // The parameter holds a listed code, yet the scheme alone is enough to refuse it.
        QTest::newRow("another scheme") << "mailto:k9?a=K9" << false << entryOnly << "";
        QTest::newRow("nothing") << "" << true << entryOnly << "";
    }
    void routes() {
        QFETCH(QString, text);
        QFETCH(bool, button);
        QFETCH(QString, stack);
        QFETCH(QString, stored);

        // Text is typed with the spaces around it, so the trimming under test is the app's own.
        // The "nothing" row types no key at all.
        QTest::keyClicks(focused(), text.trimmed().isEmpty() ? QString() : text);
        if (button)
            QTest::mouseClick(entry()->findChild<QPushButton*>(QStringLiteral("open")), Qt::LeftButton);
        else
            QTest::keyClick(focused(), Qt::Key_Return);

        QCOMPARE(describeStack(*m_delegate), stack);
        // init removed the setting, so an empty value here shows that refused text was not stored.
        QCOMPARE(apptest::preferences().value(EntryViewController::agentCodeKey()).toString(), stored);
        const bool opened = stack != QStringLiteral("entry");
        // The problem line and an opened conversation exclude each other: exactly one of them is
        // seen.
        QCOMPARE(problem()->isHidden(), opened);
        if (opened) {
            // A launch link slides the conversation in.
            QVERIFY(m_delegate->navigationController()->isNavigationBarAnimating());
            return;
        }
        QCOMPARE(problem()->text(),
                 QStringLiteral("无法识别：请粘贴带座席代号的专属链接，或已登记的座席代号"));
        QCOMPARE(problem()->textFormat(), Qt::PlainText);
        QVERIFY(problem()->isVisible());
        // A screen reader hears it, the focus staying in the field.
        auto* announcer = entry()->findChild<toolkit::Announcer*>();
        QVERIFY(announcer);
        // The announcement may come a little after the line is shown, hence the retry.
        QTRY_COMPARE(announcer->lastAnnouncement(), problem()->text());
        QCOMPARE(QAccessible::queryAccessibleInterface(announcer->notification())->role(),
                 QAccessible::Notification);
        // QRect::bottom() is the last row inside the box, so 1 is added to get below it, then a
        // gap of 8. A box at y 100 with height 40 has its bottom at 139, which puts the line at
        // 148.
        QCOMPARE(problem()->y(), field()->parentWidget()->geometry().bottom() + 1 + 8);
        // The text stays for mending, and typing clears the line.
        QCOMPARE(focused(), field());
        // End puts the cursor after the text and drops any selection, so the "x" is added and does
        // not replace what was typed.
        QTest::keyClick(focused(), Qt::Key_End);
        QTest::keyClicks(focused(), QStringLiteral("x"));
        QVERIFY(problem()->isHidden());
    }

    void ctrlVAnywhereFillsTheField() {
        QGuiApplication::clipboard()->setText(QStringLiteral("seat8426://open/vip-1"));
        // Text already in the field shows whether the paste from outside replaces it. Had it been
        // inserted, "old" would still be there below.
        QTest::keyClicks(focused(), QStringLiteral("old"));
        // Away from the field, onto the button, as Tab takes a person.
        QTest::keyClick(focused(), Qt::Key_Tab);
        QVERIFY(focused() != field());
        // Pressed on the button, the shortcut has to do two things: move the focus to the field
        // and swap its whole content for the clipboard's.
        QTest::keyClick(focused(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(focused(), field());
        QCOMPARE(field()->text(), QStringLiteral("seat8426://open/vip-1"));
        // In the field, Ctrl+V pastes once, where the cursor is.
        QTest::keyClick(focused(), Qt::Key_V, Qt::ControlModifier);
        // Two copies, one from each paste. A window-wide shortcut that also acted here would leave
        // one copy or three.
        QCOMPARE(field()->text(), QStringLiteral("seat8426://open/vip-1seat8426://open/vip-1"));
        // Back to a single link, since the doubled text is not the one meant to be opened.
        field()->setText(QGuiApplication::clipboard()->text());
        QTest::keyClick(focused(), Qt::Key_Return);
        QCOMPARE(describeStack(*m_delegate), QStringLiteral("entry, chat(vip1, VIP)"));
        // The clipboard is only read.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("seat8426://open/vip-1"));
    }
};

SEAT_TEST_MAIN(TestPasteBox)
#include "tst_pastebox.moc"
