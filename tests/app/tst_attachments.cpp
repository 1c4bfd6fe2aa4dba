// An attachment's link is kept only when it is https, whichever way the
// message arrives; its bubble text stays the notice it always was.
#include "ChatFixture.h"

#include <screens/BubbleCell.h>

class TestAttachments : public QObject {
    Q_OBJECT
    std::unique_ptr<ChatFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<ChatFixture>(); }
    void cleanup() {
        // What is still under way fails with the server, and nothing is left.
        f->server.reset();
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    void onlyHttpsIsKept_data() {
        QTest::addColumn<bool>("bySocket"); // else by a poll's listing
        QTest::addColumn<QString>("fileUrl");
        QTest::addColumn<QString>("kept");
        for (const bool bySocket : {true, false}) {
            const char* way = bySocket ? "socket" : "poll";
            QTest::addRow("%s, https", way) << bySocket << "https://files.example/a.pdf"
                                            << "https://files.example/a.pdf";
            QTest::addRow("%s, http", way) << bySocket << "http://files.example/a.pdf"
                                           << "";
            QTest::addRow("%s, javascript", way) << bySocket << "javascript:alert(1)"
                                                 << "";
        }
    }
    void onlyHttpsIsKept() {
        QFETCH(bool, bySocket);
        QFETCH(QString, fileUrl);
        QFETCH(QString, kept);
        // Without a socket the message comes by the next poll.
        auto chat = bySocket ? f->showLive() : f->show(QStringLiteral("k9"), QStringLiteral("客服一"), 100ms);
        const Conversation& conversation = chat->conversation();
        if (!bySocket) {
            QVERIFY(ChatFixture::waitConnected(*chat));
            QVERIFY(f->waitForSocket(conversation.sessionId()));
            QCOMPARE(f->server->dropSockets(conversation.sessionId()), 1);
        }
        QVERIFY(f->server->agentAttach(conversation.sessionId(), QStringLiteral("a.pdf"), fileUrl));
        QTRY_COMPARE(conversation.messages().size(), 1);
        const ChatAPI::Message& message = conversation.messages().constFirst();
        QCOMPARE(message.fileUrl, kept);
        QCOMPARE(BubbleCell::shownText(message),
                 bySocket ? QStringLiteral("[附件]") : QStringLiteral("[附件] a.pdf"));
    }
};

SEAT_TEST_MAIN(TestAttachments)
#include "tst_attachments.moc"
