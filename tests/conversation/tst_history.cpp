// The engine with a seat's kept history: the stored rows at once and while
// the service is down, brought current by the listing without moving when
// nothing changed, forgotten with a new session; and the sends an earlier
// run left unanswered, sent again under their ids or handed back.
#include <ConversationFixture.h>
#include <CoreTestMain.h>
#include <QTemporaryDir>
#include <storage/SeatStore.h>
#include <storage/Shelf.h>

using RowsChange = Conversation::RowsChange;
using Status = Conversation::Status;

class TestHistory : public QObject {
    Q_OBJECT
    std::unique_ptr<ConversationFixture> f;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<storage::Shelf> m_shelf;

    // A new run: what the last one kept is read from its files.
    void restart() {
        m_shelf.reset();
        m_shelf = std::make_unique<storage::Shelf>(m_dir->filePath(QStringLiteral("history")));
    }

    std::unique_ptr<Conversation> conversation(ChatAPI::Client& client) {
        auto c = std::make_unique<Conversation>(client, QStringLiteral("k9"), QStringLiteral("客服一"));
        c->setPollInterval(1h);
        c->keepHistoryIn(m_shelf->open(QStringLiteral("k9")));
        return c;
    }

    // An earlier run that kept `count` agent messages of the seat's session.
    QString earlierRun(int count) {
        auto c = conversation(*f->client);
        c->start();
        if (!ConversationFixture::waitConnected(*c) || !f->waitForSocket(c->sessionId()))
            qFatal("connect failed");
        for (int n = 0; n < count; ++n)
            if (!f->server->agentSay(c->sessionId(), QStringLiteral("第 %1 条").arg(n)))
                qFatal("the agent could not say it");
        if (!QTest::qWaitFor([&] { return c->messages().size() == count; }, 10000))
            qFatal("the messages did not arrive");
        (void)QTest::qWaitFor([&] { return c->store()->history().messages.size() == count; }, 10000);
        const QString session = c->sessionId();
        c.reset();
        restart();
        return session;
    }

    static QStringList changes(const QSignalSpy& spy) {
        QStringList out;
        for (const auto& args : spy)
            out << QString::fromLatin1(
                QMetaEnum::fromType<RowsChange>().valueToKey(int(args.first().value<RowsChange>())));
        return out;
    }

private Q_SLOTS:
    void init() {
        f = std::make_unique<ConversationFixture>();
        m_dir = std::make_unique<QTemporaryDir>();
        restart();
    }
    void cleanup() {
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        m_shelf.reset();
        f.reset();
    }

    // The service cannot be reached: the kept rows are shown before any
    // request and stay, and the status line says the connect failed.
    void shownWhileTheServiceIsDown() {
        const QString session = earlierRun(3);
        const QList<ChatAPI::Message> kept = m_shelf->open(QStringLiteral("k9"))->history().messages;
        QCOMPARE(kept.size(), 3);
        ChatAPI::Client down(ChatAPI::Configuration{QStringLiteral("127.0.0.1:1"), {}});
        auto c = conversation(down);
        QSignalSpy rows(c.get(), &Conversation::rowsChanged);
        QSignalSpy finished(c.get(), &Conversation::connectFinished);
        c->start();
        QCOMPARE(c->messages(), kept);
        QCOMPARE(changes(rows), QStringList{"Replaced"});
        QVERIFY(finished.wait(10000));
        QVERIFY(!finished.first().first().toBool());
        QCOMPARE(c->status(), Status::Failed);
        QCOMPARE(c->messages(), kept);
        QCOMPARE(c->store()->history().sessionId, session);
        // No session: nothing can be sent, the field keeps what was typed.
        QVERIFY(!c->canSend(QStringLiteral("在吗")));
    }

    // The service is up: the listing replaces the kept rows through the
    // merge. When it brings nothing new, nothing moves; when it does, the
    // list holds each message once.
    void broughtCurrent_data() {
        QTest::addColumn<int>("saidWhileAway");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("nothing changed") << 0 << QStringList{"Replaced", "None"};
        QTest::newRow("two said while away") << 2 << QStringList{"Replaced", "Replaced"};
    }
    void broughtCurrent() {
        QFETCH(int, saidWhileAway);
        QFETCH(QStringList, changes);
        const QString session = earlierRun(3);
        for (int n = 0; n < saidWhileAway; ++n)
            QVERIFY(f->server->agentSay(session, QStringLiteral("离开时 %1").arg(n)).has_value());
        const int requestsBefore = int(f->requests.size());
        auto c = conversation(*f->client);
        QSignalSpy rows(c.get(), &Conversation::rowsChanged);
        c->start();
        QCOMPARE(c->messages().size(), 3);
        QVERIFY(ConversationFixture::waitConnected(*c));
        QCOMPARE(c->sessionId(), session);
        QCOMPARE(this->changes(rows), changes);
        const QStringList ids = ConversationFixture::ids(*c);
        QCOMPARE(ids.size(), 3 + saidWhileAway);
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), ids.size());
        QCOMPARE(c->lastMsgId(), c->messages().constLast().id);
        // The start asked what it asks without a store: start, then the listing.
        QCOMPARE(f->requests.at(requestsBefore).target, QStringLiteral("/v1/visitor/sessions"));
        QVERIFY(f->requests.at(requestsBefore + 1).target.endsWith(QStringLiteral("/messages")));
        QTRY_COMPARE(c->store()->history().messages, c->messages());
    }

    // The start brings another session: its listing replaces the kept rows,
    // and the store now keeps that session.
    void anotherSessionReplaces() {
        earlierRun(2);
        const ChatAPI::Message gone{QStringLiteral("m-gone"), QStringLiteral("agent"), QStringLiteral("旧的"),
                                    QStringLiteral("2026-01-01 09:00"), QStringLiteral("客服一")};
        m_shelf->open(QStringLiteral("k9"))->save(QStringLiteral("s-gone"), {gone});
        restart();
        auto c = conversation(*f->client);
        QSignalSpy rows(c.get(), &Conversation::rowsChanged);
        c->start();
        QCOMPARE(c->messages(), QList<ChatAPI::Message>{gone});
        QVERIFY(ConversationFixture::waitConnected(*c));
        QCOMPARE(changes(rows), (QStringList{"Replaced", "Replaced"}));
        // The resumed session's own listing, and nothing of the other.
        QCOMPARE(c->messages().size(), 2);
        QVERIFY(!ConversationFixture::ids(*c).contains(QStringLiteral("m-gone")));
        QCOMPARE(c->store()->history().sessionId, c->sessionId());
        // 开始新会话: the kept rows are forgotten at once.
        c->connectSession(true);
        QVERIFY(c->messages().isEmpty());
        QVERIFY(c->store()->history().messages.isEmpty());
        QVERIFY(ConversationFixture::waitConnected(*c));
        QTRY_VERIFY(!c->store()->isWriting());
        restart();
        QCOMPARE(m_shelf->open(QStringLiteral("k9"))->history().sessionId, c->sessionId());
        QVERIFY(m_shelf->open(QStringLiteral("k9"))->history().messages.isEmpty());
    }

    // A send an earlier run left unanswered goes again under its id once its
    // session is open again: one copy on the service, whether or not it had
    // arrived.
    void sentAgainUnderItsId_data() {
        QTest::addColumn<bool>("arrived");
        QTest::newRow("it had arrived") << true;
        QTest::newRow("it had not") << false;
    }
    void sentAgainUnderItsId() {
        QFETCH(bool, arrived);
        const QString session = earlierRun(1);
        const QString id = makeClientMsgId();
        if (arrived) {
            auto c = conversation(*f->client);
            c->start();
            QVERIFY(ConversationFixture::waitConnected(*c));
            QSignalSpy sent(c.get(), &Conversation::sendFinished);
            QVERIFY(c->send(QStringLiteral("还在吗"), id));
            QVERIFY(sent.wait(10000));
            c.reset();
        }
        m_shelf->open(QStringLiteral("k9"))->hold({session, id, QStringLiteral("还在吗")});
        restart();
        auto c = conversation(*f->client);
        QSignalSpy sent(c.get(), &Conversation::sendFinished);
        QSignalSpy unsent(c.get(), &Conversation::unsent);
        c->start();
        QVERIFY(sent.wait(10000));
        QVERIFY(sent.first().first().toBool());
        QCOMPARE(f->visitorTexts(session), QStringList{QStringLiteral("还在吗")});
        QCOMPARE(std::count_if(c->messages().cbegin(), c->messages().cend(),
                               [](const ChatAPI::Message& m) { return m.text == QStringLiteral("还在吗"); }),
                 1);
        QCOMPARE(unsent.size(), 0);
        QVERIFY(c->store()->outbox().isEmpty());
    }

    // Another session than the unsent text's: it comes back as the visitor's
    // draft, and nothing is sent.
    void anotherSessionsTextComesBack() {
        earlierRun(0);
        m_shelf->open(QStringLiteral("k9"))
            ->hold({QStringLiteral("s-gone"), makeClientMsgId(), QStringLiteral("订单")});
        restart();
        auto c = conversation(*f->client);
        QSignalSpy unsent(c.get(), &Conversation::unsent);
        c->start();
        QVERIFY(ConversationFixture::waitConnected(*c));
        QCOMPARE(unsent.size(), 1);
        QCOMPARE(unsent.first().at(0).toString(), QStringLiteral("订单"));
        QCOMPARE(unsent.first().at(1).toString(), QString());
        QVERIFY(f->visitorTexts(c->sessionId()).isEmpty());
        QVERIFY(c->store()->outbox().isEmpty());
    }

    // The service goes quiet while a send is out and the application ends:
    // the send stays in the outbox rather than coming back to the field.
    void cutOffByTheEndStaysInTheOutbox() {
        auto c = conversation(*f->client);
        c->start();
        QVERIFY(ConversationFixture::waitConnected(*c));
        f->server->delayNext(seatserver::Route::SendMessage, 1, 1h);
        QSignalSpy unsent(c.get(), &Conversation::unsent);
        QSignalSpy notices(c.get(), &Conversation::notice);
        QSignalSpy sent(c.get(), &Conversation::sendFinished);
        QVERIFY(c->send(QStringLiteral("再见")));
        QCOMPARE(c->store()->outbox().size(), 1);
        bool ended = false;
        f->client->finishWrites(50ms, [&ended] { ended = true; });
        QVERIFY(sent.wait(10000));
        QTRY_VERIFY(ended);
        QCOMPARE(unsent.size(), 0);
        QCOMPARE(notices.size(), 0);
        QCOMPARE(c->store()->outbox().size(), 1);
        QCOMPARE(c->store()->outbox().first().text, QStringLiteral("再见"));
        QCOMPARE(c->store()->outbox().first().sessionId, c->sessionId());
    }
};

SEAT_TEST_MAIN_NO_GUI(TestHistory)
#include "tst_history.moc"
