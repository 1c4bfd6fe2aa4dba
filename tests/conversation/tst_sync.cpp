// Merging batches of messages, and full and delta pulls.
#include <ConversationFixture.h>
#include <CoreTestMain.h>
#include <QCoroTask>
#include <service/Messages.h>

using ChatAPI::Message;
using MessageList = QList<Message>;
using seatserver::Route;
using Access = ConversationTestAccess;
using RowsChange = Conversation::RowsChange;

namespace {
// Builds an agent message from an id and a text. Rows that leave the text out get "t", which is
// why textOfB expects "t" wherever "b" was built without one.
Message m(const char* id, const char* text = "t") {
    return {QString::fromLatin1(id), QStringLiteral("agent"), QString::fromUtf8(text), {}, {}};
}
} // namespace

// The cases work at two levels. The merge cases call Access::merge on a Conversation that was
// never started, so no traffic interferes; the pull cases use a live session and check both the
// requests sent and the resulting list.
class TestSync : public QObject {
    Q_OBJECT
    std::unique_ptr<ConversationFixture> f;

private Q_SLOTS:
    // Qt Test runs this before every test function and again for each data row, so queued server
    // faults and recorded requests never carry over from one case to the next.
    void init() { f = std::make_unique<ConversationFixture>(); }
    // The test's own conversation is gone by now, but a request it began may still be running. The
    // client has to be idle before the fixture that holds it is destroyed.
    void cleanup() {
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    // "shown" and "cursor" describe the state before the merge under test, "ids" and "lastMsgId"
    // the state after it. textOfB is compared only if a message "b" is in the final list, so rows
    // without one leave it empty.
    void mergeRules_data() {
        QTest::addColumn<MessageList>("shown");
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<MessageList>("incoming");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("single");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("lastMsgId");
        QTest::addColumn<QString>("textOfB");

        QTest::newRow("append new") << MessageList{m("a"), m("b")} << "b" << MessageList{m("c")} << false
                                    << false << QStringList{"a", "b", "c"} << "c"
                                    << "t";
        QTest::newRow("known copy never replaces")
            << MessageList{m("a"), m("b", "old")} << "b" << MessageList{m("b", "new")} << false << false
            << QStringList{"a", "b"} << "b"
            << "old";
        // The cursor is the listing's newest message, also when an earlier copy of it is shown.
        QTest::newRow("repeat in batch: first wins")
            << MessageList{} << "" << MessageList{m("b", "first"), m("c"), m("b", "second")} << false << false
            << QStringList{"b", "c"} << "b"
            << "first";
        QTest::newRow("append nothing keeps cursor")
            << MessageList{m("a")} << "a" << MessageList{} << false << false << QStringList{"a"} << "a"
            << "";
        // In a replacing merge the incoming batch is the whole truth: "a" is absent from it and
        // goes, and "b" takes the new text, where an appending merge would have kept "old".
        QTest::newRow("replace drops missing")
            << MessageList{m("a"), m("b", "old")} << "b" << MessageList{m("b", "new"), m("c")} << true
            << false << QStringList{"b", "c"} << "c"
            << "new";
        // The list empties but the cursor stays at "a", because an empty batch has no last message
        // to move it to.
        QTest::newRow("replace with empty keeps cursor")
            << MessageList{m("a")} << "a" << MessageList{} << true << false << QStringList{} << "a"
            << "";
        // For b, a, b the repeated "b" keeps its first position, giving b, a, while the cursor
        // still follows the last entry of the batch, "b".
        QTest::newRow("replace repeats: first place")
            << MessageList{} << "" << MessageList{m("b"), m("a"), m("b")} << true << false
            << QStringList{"b", "a"} << "b"
            << "t";
        // With "single" set, "z" is appended but the cursor stays at "a". Moving it to "z" would
        // make the next delta pull skip whatever the service stored between the two.
        QTest::newRow("socket event keeps cursor") << MessageList{m("a")} << "a" << MessageList{m("z")}
                                                   << false << true << QStringList{"a", "z"} << "a"
                                                   << "";
        QTest::newRow("single known message")
            << MessageList{m("a"), m("b", "old")} << "b" << MessageList{m("b", "x")} << false << true
            << QStringList{"a", "b"} << "b"
            << "old";
        QTest::newRow("order is arrival, not id") << MessageList{m("m9")} << "m9" << MessageList{m("m1")}
                                                  << false << false << QStringList{"m9", "m1"} << "m1"
                                                  << "";
    }
    void mergeRules() {
        QFETCH(MessageList, shown);
        QFETCH(QString, cursor);
        QFETCH(MessageList, incoming);
        QFETCH(bool, replace);
        QFETCH(bool, single);
        QFETCH(QStringList, ids);
        QFETCH(QString, lastMsgId);
        QFETCH(QString, textOfB);

        // Not started, so not connecting.
        Conversation chat(*f->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        // Seeds the list with a replacing merge, which also puts the cursor on the last seeded
        // message; the next line confirms that starting point.
        Access::merge(chat, shown, true);
        QCOMPARE(chat.lastMsgId(), shown.isEmpty() ? QString() : cursor);

        // The spies are created after the seeding merge, so the counts of one below belong to the
        // tested merge alone. They are read without waiting, so the signals must be emitted before
        // merge returns.
        QSignalSpy merged(&chat, &Conversation::merged);
        QSignalSpy rows(&chat, &Conversation::rowsChanged);
        Access::merge(chat, incoming, replace, single);
        QCOMPARE(merged.size(), 1);
        QCOMPARE(ConversationFixture::ids(chat), ids);
        QCOMPARE(chat.lastMsgId(), shown.isEmpty() && ids.isEmpty() ? QString() : lastMsgId);
        for (const auto& message : chat.messages())
            if (message.id == QStringLiteral("b"))
                QCOMPARE(message.text, textOfB);
        // The screen is told at once, the rows already in place.
        QCOMPARE(rows.size(), 1);
        // Each row's key must equal the hash of the message at the same index, so keys and
        // messages have to stay in step after appends, drops and reordering.
        for (qsizetype row = 0; row < chat.messages().size(); ++row)
            QCOMPARE(chat.rowKey(row), qHash(chat.messages().at(row)));
    }

    // A merge that adds nothing tells the screen nothing changed, so the list
    // stays where the visitor reads.
    void emptyMergeKeepsThePlace() {
        Conversation chat(*f->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        MessageList many;
        for (int i = 0; i < 200; ++i)
            many << m(qPrintable(QStringLiteral("m%1").arg(i)));
        Access::merge(chat, many, true);
        const std::size_t firstKey = chat.rowKey(0);
        QSignalSpy rows(&chat, &Conversation::rowsChanged);
        QSignalSpy arrived(&chat, &Conversation::arrived);
        Access::merge(chat, {}, false);
        // Both ids are already among m0 to m199, so this batch adds as little as the empty one
        // before it. Each merge still emits rowsChanged once, with None.
        Access::merge(chat, {m("m5"), m("m199")}, false);
        QCOMPARE(rows.size(), 2);
        for (const auto& args : rows)
            QCOMPARE(args.first().value<RowsChange>(), RowsChange::None);
        QCOMPARE(arrived.size(), 0);
        QCOMPARE(chat.messages().size(), 200);
        QCOMPARE(chat.rowKey(0), firstKey);
    }

    void pullsFullAndDelta() {
        auto chat = f->live();
        const QString sid = chat->sessionId();
        const auto one = f->server->agentSay(sid, QStringLiteral("一"));
        const auto two = f->server->agentSay(sid, QStringLiteral("二"));
        // Waiting for both messages to arrive by socket first shows that the still empty cursor is
        // not just a matter of timing.
        QTRY_COMPARE(chat->messages().size(), 2);
        // The socket brought them; only a listing moves the cursor.
        QVERIFY(chat->lastMsgId().isEmpty());
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        (void)chat->pull(true);
        QVERIFY(pulled.wait());
        QCOMPARE(chat->lastMsgId(), two->id);
        // Drops the requests made so far, so that the count of one below covers only the next
        // pull.
        f->requests.clear();

        // Delta from the cursor.
        pulled.clear();
        (void)chat->pull(true);
        QVERIFY(pulled.wait());
        QCOMPARE(f->requests.size(), 1);
        QCOMPARE(f->requests.first().target,
                 QStringLiteral("/v1/visitor/sessions/%1/messages?after=%2").arg(sid, two->id));
        QCOMPARE(f->requests.first().header("X-Visitor-Token"), Access::visitorToken(*chat).toUtf8());

        // A full pull replaces: a message shown locally but not held by the service goes.
        Access::merge(*chat, {m("local-only")}, false);
        // Three rows: the two the service holds and the local one. The full pull must bring this
        // back to two.
        QCOMPARE(chat->messages().size(), 3);
        (void)chat->pull(false);
        QVERIFY(pulled.wait());
        QCOMPARE(ConversationFixture::ids(*chat), (QStringList{one->id, two->id}));
        QCOMPARE(f->requests.constLast().target, QStringLiteral("/v1/visitor/sessions/%1/messages").arg(sid));
    }

    // A delta pull with an empty cursor has nothing to ask "after", so it must go out without that
    // parameter and list the whole session.
    void deltaWithoutCursorFetchesAll() {
        auto chat = f->live();
        QVERIFY(chat->lastMsgId().isEmpty());
        f->requests.clear();
        const auto said = f->server->agentSay(chat->sessionId(), QStringLiteral("你好"));
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        (void)chat->pull(true);
        QVERIFY(pulled.wait());
        QCOMPARE(f->countRequests("GET", QStringLiteral("/v1/visitor/sessions/"), QStringLiteral("after=")),
                 0);
        // The message may come by socket, by the pull or by both; it is shown once either way.
        QVERIFY(chat->messages().size() == 1);
    }

    void failures_data() {
        QTest::addColumn<bool>("delta");
        QTest::addColumn<bool>("told");
        QTest::newRow("delta is silent") << true << false;
        QTest::newRow("full is told") << false << true;
    }
    void failures() {
        QFETCH(bool, delta);
        QFETCH(bool, told);
        auto chat = f->live();
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("一")));
        // The message has to be shown before the pull fails, otherwise the final count of one
        // could not tell a list left alone from a late arrival.
        QTRY_COMPARE(chat->messages().size(), 1);
        const Conversation::Status status = chat->status();
        const QString cursor = chat->lastMsgId();
        f->server->failNext(Route::ListMessages, 1, 500, "{\"detail\":\"服务繁忙\"}");
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        QSignalSpy notices(chat.get(), &Conversation::notice);
        (void)chat->pull(delta);
        QVERIFY(pulled.wait());
        QCOMPARE(pulled.first().at(1).toBool(), false);
        // Only a failed full pull emits a notice, but pullFinished reports failure as its second
        // argument in both cases.
        QCOMPARE(notices.size(), told ? 1 : 0);
        if (told) {
            QCOMPARE(notices.first().first().value<Conversation::ErrorKind>(),
                     Conversation::ErrorKind::Service);
            QCOMPARE(toldText(notices.first().at(1)), QStringLiteral("服务繁忙"));
        }
        // A failed listing leaves everything as it was: the channel status, the cursor and the
        // messages already shown.
        QCOMPARE(chat->status(), status);
        QCOMPARE(status, Conversation::Status::Realtime);
        QCOMPARE(chat->lastMsgId(), cursor);
        QCOMPARE(chat->messages().size(), 1);
    }

    void noSessionNoRequest() {
        Conversation chat(*f->client, QStringLiteral("k9"), QStringLiteral("客服一"));
        QSignalSpy notices(&chat, &Conversation::notice);
        // Without a session id neither kind of pull may send a request or emit pullFinished, even
        // at once. A fresh spy for each round keeps the two apart.
        for (const bool delta : {true, false}) {
            QSignalSpy pulled(&chat, &Conversation::pullFinished);
            (void)chat.pull(delta);
            QCOMPARE(pulled.size(), 0);
        }
        // A listing asked for now, through the same stack, reaches the service;
        // then a moment more for a request that must not come.
        QVERIFY(!QCoro::waitFor(
            ChatAPI::listMessages(*f->client, QStringLiteral("none"), QStringLiteral("none"))));
        QTest::qWait(50);
        // The single recorded request is the direct listing for session "none", recognised by its
        // path, so neither pull sent anything.
        QCOMPARE(f->requests.size(), 1);
        QVERIFY(f->requests.first().target.contains(QStringLiteral("/none/")));
        QCOMPARE(notices.size(), 0);
    }

    void overlappingPullsDoNotDuplicate() {
        auto chat = f->live();
        for (int i = 0; i < 3; ++i)
            QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("m%1").arg(i)));
        QTRY_COMPARE(chat->messages().size(), 3);
        QVERIFY(f->server->agentSay(chat->sessionId(), QStringLiteral("late")));
        QTRY_COMPARE(chat->messages().size(), 4);
        // Holds back one listing by 200 ms while three pulls overlap, so answers can arrive in a
        // different order from the calls. Two are deltas and one replaces the list.
        f->server->delayNext(Route::ListMessages, 1, 200ms);
        QSignalSpy pulled(chat.get(), &Conversation::pullFinished);
        (void)chat->pull(true);
        (void)chat->pull(true);
        (void)chat->pull(false);
        QTRY_COMPARE(pulled.size(), 3);
        QCOMPARE(chat->messages().size(), 4);
        const QStringList ids = ConversationFixture::ids(*chat);
        // Counting distinct ids as well catches a duplicate that makes up for a lost message,
        // which the plain count of four would let through.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 4);
    }
};

SEAT_TEST_MAIN_NO_GUI(TestSync)
#include "tst_sync.moc"
