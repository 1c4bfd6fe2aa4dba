/*
 * Ties one display and one service to the apps the cases open. start must succeed first; after
 * that each open makes an app with its own home and hands it to the caller. The wait methods poll
 * two sides, the service's record of a session and the pixels of the app's window, and holdsOnce
 * combines both.
 */
#include "Suite.h"

#include "Screen.h"

namespace e2e {

namespace {

QString linkTo(const QString& seat) {
    return QStringLiteral("seat8426://open/") + seat;
}

} // namespace

using namespace std::chrono_literals;

bool Suite::start(QSize screen, const QList<SeatConfig>& seats, QString* reason, bool windowManager) {
    if (!desktop_.start(screen, windowManager)) {
        *reason = QStringLiteral("Xvfb did not start");
        return false;
    }
    if (!service_.start(QStringLiteral(SEAT8426_SERVER_BINARY), seats)) {
        *reason = QStringLiteral("seat8426-server did not start");
        return false;
    }
    return true;
}

std::unique_ptr<AppUnderTest> Suite::open(const QString& seat, AppUnderTest::Options options) {
    return openOn(desktop_, seat, std::move(options));
}

std::unique_ptr<AppUnderTest> Suite::openOn(const Desktop& desktop, const QString& seat,
                                            AppUnderTest::Options options) {
    auto app = std::make_unique<AppUnderTest>(desktop, service_);
    options.link = linkTo(seat);
    // On failure the app object is destroyed here, which also stops a process that started but
    // showed no window.
    if (!app->launch(QStringLiteral(SEAT8426_APP_BINARY), options))
        return nullptr;
    return app;
}

// Launches on the same object and so on the same home. The options of the first run, such as a
// scale factor, are not carried over.
bool Suite::reopen(AppUnderTest& app, const QString& seat) {
    return app.launch(QStringLiteral(SEAT8426_APP_BINARY), {linkTo(seat), {}});
}

QString Suite::waitForSession(const QString& seat) {
    QString id;
    // The result is not checked: when the time runs out, id is still empty and the caller gets an
    // empty string.
    waitUntil([&] {
        const QJsonArray sessions = service_.sessions(seat);
        if (sessions.isEmpty())
            return false;
        id = sessions.last()[QStringLiteral("session_id")].toString();
        return true;
    });
    return id;
}

bool Suite::waitUntilLive(AppUnderTest& app, const QString& sessionId) {
    return service_.say(sessionId, QStringLiteral("您好，请问有什么可以帮您？")) &&
           waitUntil([&] { return screen::showsAgentBubble(app.grab()); });
}

bool Suite::waitForVisitorText(const QString& sessionId, const QString& text) {
    return waitUntil([&] { return service_.texts(sessionId, QStringLiteral("visitor")).contains(text); });
}

// The order matters: the text has arrived and the app has shown an agent bubble before the list is
// compared. The comparison is exact, so a text stored twice gives two entries and fails.
bool Suite::holdsOnce(AppUnderTest& app, const QString& sessionId, const QString& text) {
    return waitForVisitorText(sessionId, text) && waitUntilLive(app, sessionId) &&
           service_.texts(sessionId, QStringLiteral("visitor")) == QStringList{text};
}

} // namespace e2e
