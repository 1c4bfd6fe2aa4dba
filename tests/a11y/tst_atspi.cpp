// What a screen reader hears, read off the accessibility bus: the app on a
// private X display with a private session bus and AT-SPI (run-under-atspi),
// a listener (listen-atspi.py) printing the events that a screen reader acts
// on, and the real conversation against the local server.
#include <ChatFixture.h>
#include <QApplication>
#include <QInputMethodEvent>
#include <QProcess>
#include <TestMain.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The AT-SPI events seen so far, as TYPE|ROLE|NAME|DETAIL1 lines.
class Listener {
public:
    bool start() {
        m_process.setProgram(u"/usr/bin/python3"_s);
        m_process.setArguments({QStringLiteral(SEAT8426_ATSPI_LISTENER)});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
        });
        m_process.start();
        return m_process.waitForStarted(5000) &&
               waitFor([](const QString& line) { return line == u"ready"_s; });
    }
    ~Listener() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

    // Waits for a line that holds; the lines before it are kept for `seen`.
    bool waitFor(const std::function<bool(const QString&)>& holds) {
        return QTest::qWaitFor(
            [&] {
                while (m_checked < m_lines.size())
                    if (holds(m_lines.at(m_checked++)))
                        return true;
                return false;
            },
            15000);
    }
    bool waitForEvent(const QString& type, const QString& role, const QString& name, int detail = 1) {
        const QString wanted =
            u"%1|%2|%3|%4"_s.arg(type, role, QString(name).replace(u'\n', u"\\n"_s)).arg(detail);
        return waitFor([&](const QString& line) { return line == wanted; });
    }
    const QStringList& lines() const { return m_lines; }
    // All of them, for a failure's message.
    QByteArray dump() const {
        for (const QString& line : m_lines)
            qInfo().noquote() << line;
        return "the events are above";
    }

private:
    QProcess m_process;
    QStringList m_lines;
    qsizetype m_checked = 0;
};

void type(const QString& text) {
    QInputMethodEvent typed;
    typed.setCommitString(text);
    QApplication::sendEvent(QApplication::focusWidget(), &typed);
}

const QString showing = u"object:state-changed:showing"_s;

} // namespace

class AtSpiTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ChatFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<ChatFixture>(); }
    void cleanup() {
        f->server.reset();
        QTRY_COMPARE(f->client->requestsInFlight(), 0);
        f.reset();
    }

    // A reply is spoken while the focus stays in the field; the visitor's
    // own words are not said back; the messages are read item by item from
    // the keyboard; a find is heard; the end is spoken with the way on, and the focus lands
    // on the named list, from which the first and the last message are a key away.
    void aConversationHeard() {
        Listener listener;
        QVERIFY(listener.start());
        auto chat = f->showLive();
        chat->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(chat.get()));
        QTRY_COMPARE(QApplication::focusWidget(), chat->input());
        const QString session = chat->conversation().sessionId();

        QVERIFY(f->server->agentSay(session, u"您好，请问有什么可以帮您？"_s));
        QVERIFY2(listener.waitForEvent(showing, u"notification"_s, u"客服一：您好，请问有什么可以帮您？"_s),
                 listener.dump().constData());
        QCOMPARE(QApplication::focusWidget(), chat->input());

        type(u"我的订单没到"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(chat->table()->numberOfRows(), 2);
        // The next reply is the first thing said after the visitor's send.
        QVERIFY(f->server->agentSay(session, u"马上为您查询"_s));
        QVERIFY2(listener.waitForEvent(showing, u"notification"_s, u"客服一：马上为您查询"_s),
                 listener.dump().constData());
        for (const QString& line : listener.lines())
            QVERIFY2(!(line.contains(u"|notification|"_s) && line.contains(u"我的订单没到"_s)),
                     qPrintable(line));

        // Up from the field reads the messages one by one, each a focused
        // item with its author, text and time; Escape goes back.
        const auto focusedItem = [](const QString& spoken) {
            return [spoken](const QString& line) {
                return line.startsWith(u"object:state-changed:focused|list item|"_s + spoken) &&
                       line.endsWith(u"|1"_s);
            };
        };
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY2(listener.waitFor(focusedItem(u"客服一：马上为您查询（"_s)), listener.dump().constData());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY2(listener.waitFor(focusedItem(u"我：我的订单没到（"_s)), listener.dump().constData());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY2(listener.waitForEvent(u"object:state-changed:focused"_s, u"text"_s, u"输入消息"_s),
                 listener.dump().constData());

        // Ctrl+F is heard as the find field, focused before its caret moves;
        // the count and the message found are said.
        const qsizetype beforeFind = listener.lines().size();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY2(listener.waitForEvent(u"object:state-changed:focused"_s, u"text"_s, u"查找消息"_s),
                 listener.dump().constData());
        for (qsizetype i = beforeFind; i < listener.lines().size(); ++i) {
            const QString& line = listener.lines().at(i);
            if (line.startsWith(u"object:state-changed:focused|text|查找消息|1"_s))
                break;
            QVERIFY2(!line.startsWith(u"object:text-caret-moved|text|查找消息|"_s), qPrintable(line));
        }
        type(u"查询"_s);
        QVERIFY2(
            listener.waitForEvent(showing, u"notification"_s, u"第 1 个，共 1 个。客服一：马上为您查询"_s),
            listener.dump().constData());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_COMPARE(QApplication::focusWidget(), chat->input());
        // Heard before the session ends: the bus delivers events later than
        // the focus moves, and a slow run would count this one below.
        QVERIFY2(listener.waitForEvent(u"object:state-changed:focused"_s, u"text"_s, u"输入消息"_s),
                 listener.dump().constData());

        const qsizetype beforeEnd = listener.lines().size();
        QVERIFY(f->server->closeSession(session));
        QVERIFY2(listener.waitForEvent(showing, u"notification"_s, ChatViewController::endedPlaceholder()),
                 listener.dump().constData());
        // The focus goes straight to the named list, through no other stop.
        QTRY_COMPARE(QApplication::focusWidget(), chat->table());
        const auto focusedSince = [&listener, beforeEnd] {
            QStringList focused;
            for (qsizetype i = beforeEnd; i < listener.lines().size(); ++i)
                if (listener.lines().at(i).startsWith(u"object:state-changed:focused|"_s) &&
                    listener.lines().at(i).endsWith(u"|1"_s))
                    focused.append(listener.lines().at(i));
            return focused;
        };
        QTRY_VERIFY(!focusedSince().isEmpty());
        QCOMPARE(focusedSince(), QStringList{u"object:state-changed:focused|list|消息|1"_s});
        // Ctrl+Home and Ctrl+End from the list are heard: the focus goes to
        // the first message, then to the last.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ControlModifier);
        QVERIFY2(listener.waitFor(focusedItem(u"客服一：您好，请问有什么可以帮您？（"_s)),
                 listener.dump().constData());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY2(listener.waitFor(focusedItem(u"客服一：马上为您查询（"_s)), listener.dump().constData());
    }
};

int main(int argc, char** argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    // The run's own private bus, which the hermetic set-up would replace.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    testing::prepareHermeticEnvironment();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    QApplication app(argc, argv);
    testing::setUpScreens(app);
    AtSpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi.moc"
