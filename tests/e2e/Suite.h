#pragma once

#include "AppUnderTest.h"
#include "Desktop.h"
#include "LocalService.h"

#include <QJsonArray>
#include <memory>

namespace e2e {

// What every end-to-end case shares: one private display and one local
// service for the suite, and a fresh app (fresh settings, so a fresh device
// and session) per case, each on a seat of its own.
class Suite {
public:
    // False with a reason when the display or the service did not start.
    bool start(QSize screen, const QList<SeatConfig>& seats, QString* reason, bool windowManager = false);

    const Desktop& desktop() const { return desktop_; }
    LocalService& service() { return service_; }

    // The app opened on the seat's link, its window focused.
    std::unique_ptr<AppUnderTest> open(const QString& seat, AppUnderTest::Options options = {});
    // The same on a display of the case's own.
    std::unique_ptr<AppUnderTest> openOn(const Desktop& desktop, const QString& seat,
                                         AppUnderTest::Options options = {});
    // Starts an app that has ended again on the seat's link, with the
    // settings it left: a person's next start.
    bool reopen(AppUnderTest& app, const QString& seat);

    // The seat's only session, once the app has started it.
    QString waitForSession(const QString& seat);
    // The agent greets, and the greeting is on screen: from then on the app
    // holds its session and reads what the agent sends.
    bool waitUntilLive(AppUnderTest& app, const QString& sessionId);
    // A visitor text with this content reached the server.
    bool waitForVisitorText(const QString& sessionId, const QString& text);
    // The visitor's only text in the session is `text`, once the app is live
    // on it: a send the app made again reached the server once.
    bool holdsOnce(AppUnderTest& app, const QString& sessionId, const QString& text);

private:
    Desktop desktop_;
    LocalService service_;
};

} // namespace e2e
