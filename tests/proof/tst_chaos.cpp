// A long conversation under chaos: the agent sends 2,000 messages in bursts and
// the visitor 200, while the server drops sockets, fails and delays polls,
// repeats messages as events and sends frames that are not JSON. At the end
// every message the server holds is shown exactly once, in an order arrival
// can give, and nothing is left running or in flight.
//
// The schedule is drawn from a fixed seed (SEAT8426_CHAOS_SEED overrides it),
// printed first, so a failure can be replayed; network timing still varies.
#include "ChatFixture.h"

#include <QRandomGenerator>
#include <screens/StatusText.h>

using seatserver::Route;

namespace {

constexpr int agentTotal = 2000;
constexpr int visitorTotal = 200;

quint32 chaosSeed() {
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("SEAT8426_CHAOS_SEED").toUInt(&ok);
    return ok ? seed : 8426u;
}

// The ids of `messages` whose role is `role`, in the given order.
template <typename List>
QStringList idsOfRole(const List& messages, const QString& role) {
    QStringList out;
    for (const auto& m : messages)
        if (m.role == role)
            out << m.id;
    return out;
}

} // namespace

class TestChaos : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The smallest case of the chaos below: with the socket gone, an agent
    // message stored just before the visitor's send must still be shown.
    void sendAnswerKeepsEarlierMessagesReachable() {
        ChatFixture f;
        auto chat = f.showLive();
        QVERIFY(f.server->dropSockets(chat->conversation().sessionId()) > 0);
        QTRY_COMPARE(chat->statusLabel()->text(),
                     statusText(QStringLiteral("k9"), Conversation::Status::Polling));
        QVERIFY(f.server->agentSay(chat->conversation().sessionId(), QStringLiteral("坐席先说")));
        QSignalSpy sent(&chat->conversation(), &Conversation::sendFinished);
        chat->input()->setText(QStringLiteral("访客后说"));
        chat->sendTapped();
        QVERIFY(sent.wait(10000));
        QSignalSpy pulled(&chat->conversation(), &Conversation::pullFinished);
        Access::pull(*chat, true);
        QVERIFY(pulled.wait(10000));
        // The send's answer must not move the poll cursor past the agent's
        // earlier message, or no later poll would fetch it.
        QCOMPARE(chat->conversation().messages().size(),
                 f.server->messages(chat->conversation().sessionId()).size());
    }

    void longConversationUnderChaos() {
        const quint32 seed = chaosSeed();
        qInfo("chaos seed %u (set SEAT8426_CHAOS_SEED to replay)", seed);
        QRandomGenerator random(seed);

        // The visitor sends whenever the button lets them, faster than anyone types.
        ChatFixture f([](seatserver::Config& config) { config.limits.sendsPerMinute = 0; });
        auto chat = f.showLive(QStringLiteral("k9"), std::chrono::milliseconds(200));
        const QString sessionId = chat->conversation().sessionId();

        int agentSent = 0;
        int visitorSent = 0;
        int drops = 0;
        int failed = 0;
        int delayed = 0;
        int repeats = 0;
        int junk = 0;
        QList<seatserver::MessageRecord> agentRecords;
        QString failure;

        // One step every 5-40 ms of the event loop; the test waits for the
        // schedule to run out, not for time to pass.
        QTimer driver;
        driver.setSingleShot(true);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (agentSent < agentTotal) {
                const int burst = std::min(int(random.bounded(1, 9)), agentTotal - agentSent);
                for (int i = 0; i < burst; ++i) {
                    auto said = f.server->agentSay(sessionId, QStringLiteral("坐席 %1").arg(agentSent + 1));
                    if (!said) {
                        failure = said.error();
                        return;
                    }
                    agentRecords << *said;
                    ++agentSent;
                }
            }
            // The visitor types when the button lets them, by tap or by return.
            if (visitorSent < visitorTotal && chat->sendBtn()->isEnabled() && random.bounded(3) == 0) {
                chat->input()->setText(QStringLiteral("访客 %1").arg(++visitorSent));
                if (random.bounded(2))
                    chat->sendTapped();
                else
                    chat->textFieldShouldReturn();
            }
            switch (random.bounded(100)) {
            case 0:
                drops += f.server->dropSockets(sessionId);
                break;
            case 1:
            case 2:
            case 3:
                f.server->failNext(Route::ListMessages, 1, 500);
                ++failed;
                break;
            case 4:
            case 5:
            case 6:
                f.server->delayNext(Route::ListMessages, 1,
                                    std::chrono::milliseconds(random.bounded(50, 800)));
                ++delayed;
                break;
            case 7:
            case 8:
            case 9:
                if (!agentRecords.isEmpty()) {
                    const auto& old = agentRecords.at(random.bounded(int(agentRecords.size())));
                    repeats += f.server->pushEvent(sessionId, QStringLiteral("message"),
                                                   {{QStringLiteral("message"), old.toJson()}});
                }
                break;
            case 10:
                junk += f.server->pushText(sessionId, QStringLiteral("not json"));
                break;
            case 11:
                junk += f.server->pushBinary(sessionId, QByteArrayLiteral("\x00\x01binary"));
                break;
            default:
                break;
            }
            if (agentSent < agentTotal || visitorSent < visitorTotal)
                driver.start(int(random.bounded(5, 40)));
        });
        driver.start(0);
        QVERIFY(QTest::qWaitFor([&] { return !failure.isEmpty() || !driver.isActive(); }, 150000));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(chat->sendBtn()->isEnabled(), 10000); // the last send is answered
        qInfo("agent %d, visitor %d; sockets dropped %d, polls failed %d, delayed %d; repeated events %d, "
              "junk frames %d",
              agentSent, visitorSent, drops, failed, delayed, repeats, junk);

        // Polling catches up with what the server holds.
        const auto held = [&] { return f.server->messages(sessionId); };
        (void)QTest::qWaitFor([&] { return chat->conversation().messages().size() >= held().size(); }, 10000);
        const QList<seatserver::MessageRecord> stored = held();
        QCOMPARE(stored.size(), agentTotal + visitorTotal);

        const QStringList shownIds = ChatFixture::ids(*chat);
        const QSet<QString> shownSet(shownIds.begin(), shownIds.end());
        // Exactly once each, nothing the server does not hold.
        QCOMPARE(shownSet.size(), shownIds.size());
        QList<seatserver::MessageRecord> reached; // the stored messages that are shown
        QStringList missing;
        for (const auto& m : stored)
            (shownSet.contains(m.id) ? static_cast<void>(reached << m) : static_cast<void>(missing << m.id));
        QCOMPARE(reached.size(), shownIds.size());

        // Every stored message shown.
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 of %2 messages never shown, e.g. %3")
                                                   .arg(missing.size())
                                                   .arg(stored.size())
                                                   .arg(missing.mid(0, 5).join(u' '))));

        // Order. Socket frames arrive in the server's order, and every poll
        // answers in id order after the last shown id, so within one sender
        // the shown order is the server's. Across senders it need not be: the
        // answer to a visitor's send can arrive before the socket frame of an
        // agent message stored just ahead of it, and the engine shows in
        // arrival order. So: each sender's messages keep the server's order.
        QCOMPARE(idsOfRole(chat->conversation().messages(), QStringLiteral("agent")),
                 idsOfRole(reached, QStringLiteral("agent")));
        QCOMPARE(idsOfRole(chat->conversation().messages(), QStringLiteral("visitor")),
                 idsOfRole(reached, QStringLiteral("visitor")));

        // A defined end: the socket is live or polling has taken over, and polling runs.
        const QString status = chat->statusLabel()->text();
        QVERIFY2(status == statusText(QStringLiteral("k9"), Conversation::Status::Realtime) ||
                     status == statusText(QStringLiteral("k9"), Conversation::Status::Polling),
                 qPrintable(status));
        QVERIFY(f.waitForListing(chat->conversation().sessionId()));
        QVERIFY(!ChatFixture::alert(*chat));

        chat.reset();
        QTRY_COMPARE(f.client->requestsInFlight(), 0);
    }
};

SEAT_TEST_MAIN(TestChaos)
#include "tst_chaos.moc"
