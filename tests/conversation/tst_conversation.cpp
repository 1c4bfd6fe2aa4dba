// The conversation engine on its own: no widget exists in this program.
#include <ConversationFixture.h>
#include <CoreTestMain.h>
#include <QTimer>

using namespace std::chrono_literals;
using seatserver::Route;
using RowsChange = Conversation::RowsChange;
using Status = Conversation::Status;
using ErrorKind = Conversation::ErrorKind;

namespace {

// Exercises the Conversation engine without a screen, in two ways. The merge test turns short id
// strings into messages, feeds them in through ConversationTestAccess with no connect, and
// compares the resulting rows and signals. The other tests run sessions against the fixture's
// server and read the outcome from signal spies, which they flatten into plain lists with the
// helpers here. The order matters throughout: a spy is attached, or a fault queued, before the
// call whose effect it is meant for.
ChatAPI::Message message(const QString& id, const QString& role = QStringLiteral("agent")) {
    ChatAPI::Message m;
    m.id = id;
    m.role = role;
    m.text = QStringLiteral("text ") + id;
    m.time = QStringLiteral("10:00");
    return m;
}

// "b v:c" gives b with the role agent and c with the role visitor. Repeated ids are kept, so that
// duplicates reach the merge.
QList<ChatAPI::Message> messages(const QString& ids) {
    // "a b v:c": ids, a "v:" prefix for the visitor's own.
    QList<ChatAPI::Message> out;
    // Splitting an empty string would otherwise give one empty word, and "empty poll" would merge
    // a message with an empty id.
    for (const QString& word : ids.split(u' ', Qt::SkipEmptyParts))
        out << (word.startsWith(QStringLiteral("v:")) ? message(word.mid(2), QStringLiteral("visitor"))
                                                      : message(word));
    return out;
}

QStringList idsOf(const QList<ChatAPI::Message>& list) {
    QStringList out;
    for (const auto& m : list)
        out << m.id;
    return out;
}

// Picks which argument of the signal to read: for unsent, 0 is the text and 1 the id sent with it.
QStringList texts(const QSignalSpy& spy, int at = 0) {
    QStringList out;
    for (const auto& args : spy)
        out << args.at(at).toString();
    return out;
}

QList<Status> statuses(const QSignalSpy& spy) {
    QList<Status> out;
    for (const auto& args : spy)
        out << args.first().value<Status>();
    return out;
}

} // namespace

// Conversations are locals of the tests and hold the fixture's client, so they must be gone before
// cleanup() resets it.
class TestConversation : public QObject {
    Q_OBJECT
    std::unique_ptr<ConversationFixture> f;

    std::unique_ptr<Conversation> live() { return f->live(); }

private Q_SLOTS:
    void init() { f = std::make_unique<ConversationFixture>(); }
    void cleanup() {
        // Lets requests that a finished test left behind end while their client still exists.
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    // What the screen is told after each merge, and which messages count as
    // newly arrived.
    void rowsChanges_data() {
        // These rows are merged first, as a full listing; only the merge of the incoming column is
        // observed.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("incoming");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<RowsChange>("change");
        QTest::addColumn<QStringList>("arrived");
        QTest::addColumn<QStringList>("after");
        // A replacing merge reports no arrivals even though both rows are new to the conversation,
        // so loaded history does not count as news.
        QTest::newRow("history") << ""
                                 << "a b" << true << RowsChange::Replaced << QStringList{}
                                 << QStringList{"a", "b"};
        // The first occurrence of an id keeps its place: "a b a c" becomes a, b, c.
        QTest::newRow("history repeating an id")
            << ""
            << "a b a c" << true << RowsChange::Replaced << QStringList{} << QStringList{"a", "b", "c"};
        // Replaced is told even when the listing changes nothing.
        QTest::newRow("same listing again")
            << "a b"
            << "a b" << true << RowsChange::Replaced << QStringList{} << QStringList{"a", "b"};
        // Only a replacing merge removes rows. In "known only" below, a is missing from the
        // incoming rows and stays.
        QTest::newRow("listing that drops a row")
            << "a b c"
            << "a c" << true << RowsChange::Replaced << QStringList{} << QStringList{"a", "c"};
        QTest::newRow("agent's new") << "a"
                                     << "a b" << false << RowsChange::OthersAdded << QStringList{"b"}
                                     << QStringList{"a", "b"};
        // The visitor's own message counts as arrived too; just the kind of change differs.
        QTest::newRow("own new") << "a"
                                 << "v:b" << false << RowsChange::OwnAdded << QStringList{"b"}
                                 << QStringList{"a", "b"};
        // One message of the visitor's among the new ones is enough for OwnAdded, and both are
        // listed as arrived in their order.
        QTest::newRow("own among others") << "a"
                                          << "b v:c" << false << RowsChange::OwnAdded << QStringList{"b", "c"}
                                          << QStringList{"a", "b", "c"};
        // The second b is matched against the first of the same batch, so one row is added and one
        // arrival told.
        QTest::newRow("new, repeating an id")
            << "a"
            << "b b" << false << RowsChange::OthersAdded << QStringList{"b"} << QStringList{"a", "b"};
        QTest::newRow("known only") << "a b"
                                    << "b" << false << RowsChange::None << QStringList{}
                                    << QStringList{"a", "b"};
        QTest::newRow("empty poll") << "a"
                                    << "" << false << RowsChange::None << QStringList{} << QStringList{"a"};
    }
    void rowsChanges() {
        QFETCH(QString, shown);
        QFETCH(QString, incoming);
        QFETCH(bool, replace);
        QFETCH(RowsChange, change);
        QFETCH(QStringList, arrived);
        QFETCH(QStringList, after);

        // start() is not called, so the rows come from the two merges alone.
        Conversation c(*f->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        // Seeded before the spies exist, so that its own signals are not counted.
        ConversationTestAccess::merge(c, messages(shown), true);
        QSignalSpy rows(&c, &Conversation::rowsChanged);
        QSignalSpy merged(&c, &Conversation::merged);
        QSignalSpy added(&c, &Conversation::arrived);
        ConversationTestAccess::merge(c, messages(incoming), replace);
        // rowsChanged and merged come exactly once per merge, even when the change is None.
        // arrived is left out when nothing is new, so a receiver does not get an empty list.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().first().value<RowsChange>(), change);
        QCOMPARE(merged.size(), 1);
        QCOMPARE(added.size(), arrived.isEmpty() ? 0 : 1);
        if (!arrived.isEmpty())
            QCOMPARE(idsOf(added.first().first().value<QList<ChatAPI::Message>>()), arrived);
        QCOMPARE(idsOf(c.messages()), after);
        // Each row's key follows its message.
        for (qsizetype row = 0; row < c.messages().size(); ++row)
            QCOMPARE(c.rowKey(row), qHash(c.messages().at(row)));
    }

    // A whole session with no screen: connect, send, the agent's answer over
    // the socket, and the session's end.
    void aSessionWithoutAScreen() {
        // Built by hand and not with live(), so that the spies are attached before start() and see
        // the statuses from Loading on.
        auto c = std::make_unique<Conversation>(*f->client, QStringLiteral(" K9 "), QStringLiteral("客服一"));
        c->setPollInterval(20ms); // so that the end of its polling is seen
        QCOMPARE(c->agentCode(), QStringLiteral("k9"));
        QSignalSpy status(c.get(), &Conversation::statusChanged);
        QSignalSpy finished(c.get(), &Conversation::connectFinished);
        c->start();
        c->start(); // once only
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().first().toBool());
        // The connect can finish before the socket is open; Realtime is in the list only after
        // that.
        QVERIFY(f->waitForSocket(c->sessionId()));
        QCOMPARE(statuses(status),
                 (QList<Status>{Status::Loading, Status::Starting, Status::Connected, Status::Realtime}));
        QCOMPARE(c->status(), Status::Realtime);
        QVERIFY(c->acceptsInput() && c->sendReady());

        // The send button waits for the answer; the field does not.
        QVERIFY(!c->canSend(QStringLiteral("  \n ")));
        // Text of nothing but white space is refused at once and starts no request, so sendReady()
        // is still true for the real send below.
        QVERIFY(!c->send(QStringLiteral("  \n ")));
        QSignalSpy sent(c.get(), &Conversation::sendFinished);
        // True means the send has begun; its outcome comes with sendFinished. The text is trimmed
        // on the way, so "  你好  " is shown as "你好".
        QVERIFY(c->send(QStringLiteral("  你好  ")));
        QVERIFY(c->acceptsInput());
        QVERIFY(!c->sendReady());
        QVERIFY(sent.wait(10000));
        QVERIFY(sent.first().first().toBool());
        QVERIFY(c->sendReady());
        // The sent message is already in the list when sendFinished is emitted.
        QCOMPARE(c->messages().constLast().text, QStringLiteral("你好"));
        QCOMPARE(c->messages().constLast().role, QStringLiteral("visitor"));

        QSignalSpy arrived(c.get(), &Conversation::arrived);
        QVERIFY(f->server->agentSay(c->sessionId(), QStringLiteral("您好，请讲")).has_value());
        // The 20 ms poll runs beside the socket, and the test accepts the message from whichever
        // brings it first.
        QVERIFY(arrived.wait(10000));
        QCOMPARE(arrived.first().first().value<QList<ChatAPI::Message>>().constFirst().text,
                 QStringLiteral("您好，请讲"));

        // Attached before the session is closed, so the change cannot slip by before the wait.
        QSignalSpy input(c.get(), &Conversation::inputChanged);
        QVERIFY(f->server->closeSession(c->sessionId()).has_value());
        QVERIFY(input.wait(10000));
        QVERIFY(c->isClosed());
        QVERIFY(!c->acceptsInput() && !c->sendReady());
        QCOMPARE(c->status(), Status::Ended);
        // No poll, no socket.
        QTRY_COMPARE(f->server->openSocketCount(c->sessionId()), 0);
        QVERIFY(f->staysQuiet());
        // This text would pass the check for blank input, so it is the closed session that refuses
        // it.
        QVERIFY(!c->send(QStringLiteral("还在吗")));
    }

    // A failed send hands its text back with its id and says why, of what
    // kind; one the service refuses because the session ended also ends the
    // conversation. A lost answer is the network layer's, told in Qt's words.
    void aFailedSendHandsTheTextBack_data() {
        QTest::addColumn<int>("httpStatus"); // 0: the answer is lost
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("notice"); // empty: any text
        QTest::addColumn<bool>("closed");
        // With no body to take a reason from, the notice is the status code.
        QTest::newRow("server error") << 500 << QByteArray() << ErrorKind::Service << "<500>" << false;
        QTest::newRow("session ended") << 409 << testing::json("{'detail':'会话已结束'}")
                                       << ErrorKind::SessionEnded << "会话已结束" << true;
        // Status 0 selects loseNextAnswers() in the test. The wording comes from Qt and is not
        // fixed, so it only has to be non-empty.
        QTest::newRow("answer lost") << 0 << QByteArray() << ErrorKind::Transport << QString() << false;
    }
    void aFailedSendHandsTheTextBack() {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, notice);
        QFETCH(bool, closed);
        auto c = live();
        // Queued after live() has connected, and for SendMessage only, so the connect itself is
        // not touched.
        if (httpStatus)
            f->server->failNext(Route::SendMessage, 1, httpStatus, body);
        else
            f->server->loseNextAnswers(Route::SendMessage, 1);
        QSignalSpy unsent(c.get(), &Conversation::unsent);
        QSignalSpy notices(c.get(), &Conversation::notice);
        QSignalSpy sent(c.get(), &Conversation::sendFinished);
        QVERIFY(c->send(QStringLiteral(" 在吗 "), QStringLiteral("c_1_ABCDEF01")));
        QVERIFY(sent.wait(10000));
        QVERIFY(!sent.first().first().toBool());
        // The text comes back trimmed, " 在吗 " as "在吗", while the id comes back exactly as it was
        // given to send().
        QCOMPARE(texts(unsent), QStringList{"在吗"});
        QCOMPARE(texts(unsent, 1), QStringList{"c_1_ABCDEF01"});
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().value<ErrorKind>(), kind);
        if (notice.isEmpty())
            QVERIFY(!toldText(notices.first().at(1)).isEmpty());
        else
            QCOMPARE(toldText(notices.first().at(1)), notice);
        // The one flag decides all four checks: an ended session takes no more input and shows
        // Ended, while after the other failures the conversation stays in Realtime and the next
        // send is possible.
        QCOMPARE(c->isClosed(), closed);
        QCOMPARE(c->sendReady(), !closed);
        QCOMPARE(c->acceptsInput(), !closed);
        QCOMPARE(c->status(), closed ? Status::Ended : Status::Realtime);
    }

    // A new session forgets the shown messages at once, and tells the screen.
    void aNewSessionStartsEmpty() {
        auto c = live();
        QSignalSpy sent(c.get(), &Conversation::sendFinished);
        // Leaves one known text in the first session, to be looked for after the change.
        QVERIFY(c->send(QStringLiteral("第一次")));
        QVERIFY(sent.wait(10000));
        const QString first = c->sessionId();
        QSignalSpy rows(c.get(), &Conversation::rowsChanged);
        QSignalSpy finished(c.get(), &Conversation::connectFinished);
        c->connectSession(true);
        // Checked before the event loop runs again: the rows go with the call itself, not with the
        // new session's answer.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().first().value<RowsChange>(), RowsChange::Replaced);
        QVERIFY(c->messages().isEmpty());
        QVERIFY(c->lastMsgId().isEmpty());
        QVERIFY(finished.wait(10000));
        QVERIFY(finished.first().first().toBool());
        QVERIFY(c->sessionId() != first);
        // The new session may bring rows of its own, so the list need not be empty; only the
        // earlier text is ruled out.
        for (const auto& m : c->messages())
            QVERIFY(m.text != QStringLiteral("第一次"));
    }
};

SEAT_TEST_MAIN_NO_GUI(TestConversation)
#include "tst_conversation.moc"
