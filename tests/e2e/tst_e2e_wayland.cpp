// The real seat8426 as a native Wayland client of a private headless sway,
// against seat8426-server in a process of its own: a later start's link
// brings the running window forward with the token it carried, a seat link
// on the clipboard opens its seat at start, and typed keys send a message.
#include "AppUnderTest.h"
#include "LocalService.h"
#include "TestMain.h"
#include "WaylandDesktop.h"

#include <QFile>
#include <QTemporaryDir>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

QString linkTo(const QString& seat) {
    return QStringLiteral("seat8426://open/") + seat;
}

// One start of the app with a home of its own; what it says on standard
// error (its --verbose log, and Wayland's protocol log when asked) goes to a
// file the case reads.
class WaylandApp {
public:
    ~WaylandApp() { stop(process_); }

    bool launch(const WaylandDesktop& desktop, const LocalService& service, const QString& link,
                bool protocolLog = false) {
        if (!home_.isValid())
            return false;
        environment_ = withHomeIn(desktop.environment(), home_.path());
        for (const char* name : {"SEAT8426_SERVICE_HOST", "SEAT8426_CA_FILE", "XDG_ACTIVATION_TOKEN",
                                 "DESKTOP_STARTUP_ID", "WAYLAND_DEBUG"})
            environment_.remove(QString::fromLatin1(name));
        arguments_ = {QStringLiteral("--service-host"), service.hostPort(), QStringLiteral("--ca-file"),
                      service.caFile()};
        QProcessEnvironment environment = environment_;
        if (protocolLog)
            environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(home_.filePath(QStringLiteral("stderr.log")));
        process_.start(QStringLiteral(SEAT8426_APP_BINARY),
                       arguments_ + QStringList{QStringLiteral("--verbose")} +
                           (link.isEmpty() ? QStringList() : QStringList{link}));
        return process_.waitForStarted(5000) &&
               waitUntil([&] { return desktop.hasWindow(process_.processId()); });
    }

    // A later start of the same person's app with a link and the token its launcher gave it.
    bool startAgain(const QString& link, const QString& activationToken) const {
        QProcessEnvironment environment = environment_;
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), activationToken);
        return run(QStringLiteral(SEAT8426_APP_BINARY), arguments_ + QStringList{link}, environment)
            .has_value();
    }

    qint64 pid() const { return process_.processId(); }
    QByteArray said() const {
        QFile file(home_.filePath(QStringLiteral("stderr.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir home_;
    QProcess process_;
    QProcessEnvironment environment_;
    QStringList arguments_;
};

} // namespace

class WaylandEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void laterStartBringsTheWindowForwardWithItsToken();
    void clipboardLinkAtStartOpensItsSeat();
    void typedMessageIsSent();

private:
    WaylandDesktop m_desktop;
    LocalService m_service;
};

void WaylandEndToEnd::initTestCase() {
    QString reason;
    if (!m_desktop.start(&reason))
        QSKIP(qPrintable(reason));
    QList<SeatConfig> seats;
    for (const QString& code :
         {QStringLiteral("day"), QStringLiteral("night"), QStringLiteral("clip"), QStringLiteral("typed")})
        seats.append({code, QStringLiteral("客服") + code});
    QVERIFY2(m_service.start(QStringLiteral(SEAT8426_SERVER_BINARY), seats), "seat8426-server did not start");
}

void WaylandEndToEnd::laterStartBringsTheWindowForwardWithItsToken() {
    WaylandApp running;
    QVERIFY(running.launch(m_desktop, m_service, linkTo(QStringLiteral("day")), true));
    // Another window takes the focus meanwhile.
    WaylandApp other;
    QVERIFY(other.launch(m_desktop, m_service, QString()));
    QVERIFY(waitUntil([&] { return m_desktop.focusedPid() == other.pid(); }));

    const QString token = QStringLiteral("launcher-token-4711");
    QVERIFY(running.startAgain(linkTo(QStringLiteral("night")), token));
    // The running window asks the compositor to activate it with that token.
    const QByteArray request = "activate(\"" + token.toLatin1() + "\", wl_surface@";
    QVERIFY2(waitUntil([&] { return running.said().contains(request); }),
             "no xdg_activation_v1.activate with the token");
    QVERIFY(waitUntil([&] { return !m_service.sessions(QStringLiteral("night")).isEmpty(); }));
}

void WaylandEndToEnd::clipboardLinkAtStartOpensItsSeat() {
    QVERIFY(m_desktop.setClipboard(linkTo(QStringLiteral("clip"))));
    WaylandApp app;
    QVERIFY(app.launch(m_desktop, m_service, QString()));
    QVERIFY2(waitUntil([&] { return !m_service.sessions(QStringLiteral("clip")).isEmpty(); }, 15s),
             "the clipboard's seat did not open");
}

void WaylandEndToEnd::typedMessageIsSent() {
    WaylandApp app;
    QVERIFY(app.launch(m_desktop, m_service, linkTo(QStringLiteral("typed"))));
    QVERIFY(waitUntil([&] { return m_desktop.focusedPid() == app.pid(); }));
    // Connected, with its history: the field takes text.
    QVERIFY(waitUntil([&] { return app.said().contains("history"); }, 15s));
    const QJsonArray sessions = m_service.sessions(QStringLiteral("typed"));
    QCOMPARE(sessions.size(), 1);
    const QString session = sessions.first()[QStringLiteral("session_id")].toString();
    const QString text = QStringLiteral("hello from wayland");
    QVERIFY(m_desktop.typeLine(text));
    QVERIFY(waitUntil([&] { return m_service.texts(session, QStringLiteral("visitor")).contains(text); }));
}

SEAT_TEST_MAIN(WaylandEndToEnd)
#include "tst_e2e_wayland.moc"
