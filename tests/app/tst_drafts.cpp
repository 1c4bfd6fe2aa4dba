// What the visitor was typing stays per seat: when the seat's link opens
// again, after a restart, and after a send that failed; a sent text is gone.
#include "AppFixture.h"
#include "ChatFixture.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <app/AppDelegate.h>
#include <app/Drafts.h>
#include <app/EntryViewController.h>
#include <app/NotificationSwitch.h>
#include <service/SeatLink.h>
#include <storage/SeatStore.h>
#include <toolkit/NavigationController.h>

namespace {

ChatViewController* shownChat(const AppDelegate& delegate) {
    return qobject_cast<ChatViewController*>(delegate.navigationController()->topViewController());
}

// Clicks into the input, as a person does, and types through the input method.
void typeInto(ChatViewController& chat, const QString& text) {
    QTest::mouseClick(chat.input(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), chat.input());
    QInputMethodEvent typed;
    typed.setCommitString(text);
    QApplication::sendEvent(QApplication::focusWidget(), &typed);
}

QVariant storedDraft(const QString& code) {
    return apptest::preferences().value(draftKey(code));
}

// The field's text at each focus it takes: what a screen reader finds as the
// focus arrives.
class FocusWatch final : public QObject {
public:
    QList<std::pair<QObject*, QString>> focused;
    QStringList textsAtFocus(const QObject* of) const {
        QStringList texts;
        for (const auto& [field, text] : focused)
            if (field == of)
                texts.append(text);
        return texts;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            if (auto* field = qobject_cast<QLineEdit*>(watched))
                focused.append({field, field->text()});
        return false;
    }
};

} // namespace

class TestDrafts : public QObject {
    Q_OBJECT
    Drafts m_drafts;
    NotificationSwitch m_notifications;
    std::unique_ptr<ChatFixture> f;

    std::unique_ptr<AppDelegate> launch(const QString& link = {}) {
        auto delegate = std::make_unique<AppDelegate>(*f->client, m_drafts, m_notifications);
        delegate->didFinishLaunching(link.isEmpty() ? std::nullopt : ChatAPI::readSeatLink(QUrl(link)));
        QCoreApplication::sendPostedEvents();
        // A link's window shows once its conversation has connected.
        if (!QTest::qWaitFor([&delegate] { return delegate->window()->isVisible(); }, 10000))
            qFatal("the window did not show");
        delegate->window()->activateWindow();
        if (!QTest::qWaitForWindowActive(delegate->window()))
            qFatal("the window did not become active");
        return delegate;
    }

    static bool waitConnected(const AppDelegate& delegate) {
        ChatViewController* chat = shownChat(delegate);
        return chat && (!chat->conversation().sessionId().isEmpty() || ChatFixture::waitConnected(*chat));
    }

private Q_SLOTS:
    void initTestCase() { apptest::useAppNames(); }
    void init() {
        f = std::make_unique<ChatFixture>();
        apptest::preferences().clear();
        apptest::forgetHistories();
    }
    void cleanup() {
        // What is still under way fails with the server, and nothing is left.
        f->server.reset();
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    void keptPerSeatAcrossLinksAndRestarts() {
        {
            auto delegate = launch(QStringLiteral("seat8426://open/K9"));
            typeInto(*shownChat(*delegate), QStringLiteral("订单 123 还没到"));
            // Written once the typing pauses.
            QTRY_COMPARE(storedDraft(QStringLiteral("k9")).toString(), QStringLiteral("订单 123 还没到"));

            // Another seat starts empty and keeps its own.
            delegate->openForwarded(QUrl(QStringLiteral("seat8426://open/night")));
            QCOMPARE(shownChat(*delegate)->input()->text(), QString());
            typeInto(*shownChat(*delegate), QStringLiteral("留言"));
            // Opened again at once, before the pause writes it.
            delegate->openForwarded(QUrl(QStringLiteral("seat8426://open/night")));
            QCOMPARE(shownChat(*delegate)->input()->text(), QStringLiteral("留言"));

            // The same seat's link again: a new screen with the draft.
            delegate->openForwarded(QUrl(QStringLiteral("seat8426://open/k-9")));
            QCOMPARE(shownChat(*delegate)->input()->text(), QStringLiteral("订单 123 还没到"));
        }
        // A restart reopens the stored seat with its draft.
        apptest::preferences().sync();
        auto delegate = launch();
        QCOMPARE(shownChat(*delegate)->conversation().agentCode(), QStringLiteral("k9"));
        QCOMPARE(shownChat(*delegate)->input()->text(), QStringLiteral("订单 123 还没到"));
        QCOMPARE(storedDraft(QStringLiteral("night")).toString(), QStringLiteral("留言"));
    }

    // A screen reader hears the field take the focus, then its draft; a
    // caret moving before the focus would move it without a word.
    void theDraftComesAfterTheFocus() {
        auto delegate = launch(QStringLiteral("seat8426://open/K9"));
        typeInto(*shownChat(*delegate), QStringLiteral("订单 123 还没到"));
        // Every field, from its first focus on.
        FocusWatch watch;
        qApp->installEventFilter(&watch);
        delegate->openForwarded(QUrl(QStringLiteral("seat8426://open/k-9")));
        QLineEdit* field = shownChat(*delegate)->input();
        QTRY_COMPARE(field->text(), QStringLiteral("订单 123 还没到"));
        QCOMPARE(QApplication::focusWidget(), field);
        const QStringList texts = watch.textsAtFocus(field);
        QVERIFY(!texts.isEmpty());
        QCOMPARE(texts.first(), QString());
    }

    void sentClearsFailedKeeps_data() {
        QTest::addColumn<int>("failStatus"); // 0: the send succeeds
        QTest::addColumn<QVariant>("draftAfter");
        QTest::newRow("sent") << 0 << QVariant();
        QTest::newRow("refused by the service") << 500 << QVariant(QStringLiteral("你好"));
    }
    void sentClearsFailedKeeps() {
        QFETCH(int, failStatus);
        QFETCH(QVariant, draftAfter);
        auto delegate = launch(QStringLiteral("seat8426://open/k9"));
        QVERIFY(waitConnected(*delegate));
        ChatViewController* chat = shownChat(*delegate);
        if (failStatus != 0)
            f->server->failNext(seatserver::Route::SendMessage, 1, failStatus,
                                QByteArrayLiteral(R"({"detail":"忙"})"));
        typeInto(*chat, QStringLiteral("你好"));
        QSignalSpy finished(&chat->conversation(), &Conversation::sendFinished);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // While the send is out the input is empty, and so is the draft.
        m_drafts.write();
        QVERIFY(!storedDraft(QStringLiteral("k9")).isValid());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().toBool(), failStatus == 0);
        m_drafts.write();
        QCOMPARE(storedDraft(QStringLiteral("k9")), draftAfter);

        delegate->openForwarded(QUrl(QStringLiteral("seat8426://open/k9")));
        QCOMPARE(shownChat(*delegate)->input()->text(), draftAfter.toString());
    }

    // The window closes right after a send: the application waits for the
    // answer as it ends. A send still unanswered then is kept in the seat's
    // outbox, to go again under its id; the field and the draft stay empty.
    void aSendUnderWayWhenTheWindowCloses_data() {
        QTest::addColumn<int>("answerAfterMs");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("answered while ending") << 300 << 10000 << true;
        QTest::newRow("not answered in time") << 5000 << 200 << false;
    }
    void aSendUnderWayWhenTheWindowCloses() {
        QFETCH(int, answerAfterMs);
        QFETCH(int, waitMs);
        QFETCH(bool, delivered);
        auto delegate = launch(QStringLiteral("seat8426://open/k9"));
        QVERIFY(waitConnected(*delegate));
        ChatViewController* chat = shownChat(*delegate);
        const QString session = chat->conversation().sessionId();
        f->server->delayNext(seatserver::Route::SendMessage, 1, std::chrono::milliseconds(answerAfterMs));
        typeInto(*chat, QStringLiteral("再见"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(delegate->window()->close());

        // As the application ends.
        bool ended = false;
        f->client->finishWrites(std::chrono::milliseconds(waitMs), [&ended] { ended = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 15000);
        m_drafts.write();
        QVERIFY(!storedDraft(QStringLiteral("k9")).isValid());
        QCOMPARE(chat->input()->text(), QString());
        const QList<storage::Unsent> outbox = chat->conversation().store()->outbox();
        QCOMPARE(outbox.size(), delivered ? 0 : 1);
        if (!delivered) {
            QCOMPARE(outbox.first().text, QStringLiteral("再见"));
            QCOMPARE(outbox.first().sessionId, session);
        }
        if (delivered) {
            QStringList visitorTexts;
            for (const auto& message : f->server->messages(session))
                if (message.role == QStringLiteral("visitor"))
                    visitorTexts << message.text;
            QCOMPARE(visitorTexts, QStringList{QStringLiteral("再见")});
        }
    }

    // The application ends while the service holds a send: after a restart
    // the service has it once and the field is empty, whether or not the
    // cut-off send had arrived. The outbox sends it again under its id.
    void aSendCutOffByTheEndGoesOnceAfterARestart_data() {
        QTest::addColumn<bool>("arrived");
        QTest::newRow("it had arrived, its answer had not") << true;
        QTest::newRow("it had not arrived") << false;
    }
    void aSendCutOffByTheEndGoesOnceAfterARestart() {
        QFETCH(bool, arrived);
        QString session;
        {
            auto delegate = launch(QStringLiteral("seat8426://open/k9"));
            QVERIFY(waitConnected(*delegate));
            ChatViewController* chat = shownChat(*delegate);
            session = chat->conversation().sessionId();
            // Frozen: handled a second later (stored), or dropped unhandled then.
            seatserver::FaultAnswer frozen;
            frozen.delay = 1s;
            frozen.dropConnection = !arrived;
            f->server->failNext(seatserver::Route::SendMessage, 1, frozen);
            typeInto(*chat, QStringLiteral("再见"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
            QVERIFY(!delegate->window()->isVisible());
            bool ended = false;
            f->client->finishWrites(100ms, [&ended] { ended = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ended, 15000);
            m_drafts.write();
            if (arrived)
                QTRY_COMPARE_WITH_TIMEOUT(f->visitorTexts(session), QStringList{QStringLiteral("再见")},
                                          10000);
        }
        // The next run: a client of its own, the same settings and data folder.
        f->reconfigure([](ChatAPI::Configuration&) {});
        auto delegate = launch();
        QVERIFY(waitConnected(*delegate));
        ChatViewController* chat = shownChat(*delegate);
        QCOMPARE(chat->conversation().sessionId(), session);
        QTRY_VERIFY_WITH_TIMEOUT(chat->conversation().store()->outbox().isEmpty(), 10000);
        QCOMPARE(f->visitorTexts(session), QStringList{QStringLiteral("再见")});
        QCOMPARE(chat->input()->text(), QString());
        m_drafts.write();
        QVERIFY(!storedDraft(QStringLiteral("k9")).isValid());
        QTRY_COMPARE(
            std::count_if(chat->conversation().messages().cbegin(), chat->conversation().messages().cend(),
                          [](const ChatAPI::Message& m) { return m.text == QStringLiteral("再见"); }),
            1);
    }
};

SEAT_TEST_MAIN(TestDrafts)
#include "tst_drafts.moc"
