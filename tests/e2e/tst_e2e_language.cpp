// The real seat8426 on a private X display, started under an English locale
// and under C: the window's texts, as a screen reader reads them over AT-SPI
// on a private session bus (the send button, the status line, the menu
// button and the menu's actions), and the window's title.
#include "Suite.h"
#include "TestMain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

using namespace e2e;
using namespace Qt::Literals::StringLiterals;

namespace {

// One object of the accessibility tree: its bus name and path.
struct Node {
    QString service;
    QString path;
};

// The accessibility bus of a private session bus, read as a screen reader does.
class AccessibilityBus {
public:
    // The session bus's accessibility bus, started by D-Bus activation; false when none answered.
    bool connect(const QString& sessionAddress) {
        QDBusConnection session = QDBusConnection::connectToBus(sessionAddress, u"e2e-session"_s);
        const QDBusMessage reply =
            session.call(QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                        u"org.a11y.Bus"_s, u"GetAddress"_s),
                         QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        m_bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), u"e2e-a11y"_s);
        return m_bus.isConnected();
    }

    // The accessible names of every object of the applications, depth first.
    QStringList names() const {
        QStringList found;
        QList<Node> pending = children({u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s});
        // A window of this app holds some hundred objects.
        for (int visited = 0; !pending.isEmpty() && visited < 5000; ++visited) {
            const Node node = pending.takeFirst();
            found << name(node);
            pending = children(node) + pending;
        }
        return found;
    }

private:
    QDBusMessage call(const Node& node, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 5000);
    }
    QList<Node> children(const Node& node) const {
        const QDBusMessage reply = call(node, u"org.a11y.atspi.Accessible"_s, u"GetChildren"_s);
        QList<Node> out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            Node child;
            QDBusObjectPath path;
            array.beginStructure();
            array >> child.service >> path;
            array.endStructure();
            child.path = path.path();
            out << child;
        }
        array.endArray();
        return out;
    }
    QString name(const Node& node) const {
        const QDBusMessage reply = call(node, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                        {u"org.a11y.atspi.Accessible"_s, u"Name"_s});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    }

    QDBusConnection m_bus{u"e2e-none"_s};
};

} // namespace

class LanguageEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void textsInTheLocalesLanguage_data();
    void textsInTheLocalesLanguage();

private:
    Suite m_suite;
    QProcess m_sessionBus;
    QString m_sessionAddress;
};

void LanguageEndToEnd::initTestCase() {
    QString reason;
    QVERIFY2(m_suite.start({1024, 900}, {{u"english"_s, u"客服甲"_s}, {u"posix"_s, u"客服乙"_s}}, &reason),
             qPrintable(reason));
    // A session bus of the suite's own, where the accessibility bus is activated.
    m_sessionBus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY(m_sessionBus.waitForStarted(5000));
    QVERIFY(waitUntil([this] { return m_sessionBus.canReadLine(); }) || m_sessionBus.waitForReadyRead(5000));
    m_sessionAddress = QString::fromUtf8(m_sessionBus.readLine().trimmed());
    QVERIFY(!m_sessionAddress.isEmpty());
}

void LanguageEndToEnd::cleanupTestCase() {
    stop(m_sessionBus);
}

void LanguageEndToEnd::textsInTheLocalesLanguage_data() {
    QTest::addColumn<QString>("seat");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("shown"); // before the menu opens
    QTest::addColumn<QStringList>("menu");  // the menu's actions
    QTest::addColumn<QString>("title");     // the window's: the seat the session named, the app
    QTest::newRow("en_US.UTF-8") << u"english"_s << u"en_US.UTF-8"_s
                                 << QStringList{u"Send"_s, u"Menu"_s, u"Seat english · Live"_s}
                                 << QStringList{u"Reload messages"_s, u"Start a new session"_s, u"Cancel"_s}
                                 << u"english — 8426 Support"_s;
    QTest::newRow("C") << u"posix"_s << u"C"_s
                       << QStringList{u"发送"_s, u"菜单"_s, u"代号 posix · 实时已连接"_s}
                       << QStringList{u"刷新消息"_s, u"开始新会话"_s, u"取消"_s} << u"posix — 8426客服"_s;
}

void LanguageEndToEnd::textsInTheLocalesLanguage() {
    QFETCH(QString, seat);
    QFETCH(QString, locale);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, menu);
    QFETCH(QString, title);

    auto app = m_suite.open(seat, {{},
                                   {{u"LANG"_s, locale},
                                    {u"LC_ALL"_s, locale},
                                    {u"LANGUAGE"_s, locale == u"C"_s ? QString() : locale},
                                    {u"DBUS_SESSION_BUS_ADDRESS"_s, m_sessionAddress},
                                    {u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s}}});
    QVERIFY(app);
    AccessibilityBus bus;
    QVERIFY(bus.connect(m_sessionAddress));
    QStringList names;
    const auto showsAll = [&](const QStringList& wanted) {
        names = bus.names();
        return std::ranges::all_of(wanted, [&names](const QString& text) { return names.contains(text); });
    };
    QVERIFY2(waitUntil([&] { return showsAll(shown); }, std::chrono::seconds(20)),
             qPrintable(names.join(u" | ")));
    QCOMPARE(m_suite.desktop().title(app->window()), title);

    // F10 opens the menu, as the menu button does.
    QVERIFY(m_suite.desktop().keys({u"F10"_s}));
    QVERIFY2(waitUntil([&] { return showsAll(menu); }), qPrintable(names.join(u" | ")));
    QVERIFY(m_suite.desktop().keys({u"Escape"_s}));
}

SEAT_TEST_MAIN(LanguageEndToEnd)
#include "tst_e2e_language.moc"
