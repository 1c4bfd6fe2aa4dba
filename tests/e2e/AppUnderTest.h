#pragma once

#include "Desktop.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

namespace e2e {

class LocalService;

// `base` with a home, settings, data, cache and runtime directory (0700) of
// their own under `home`: a person's first start.
QProcessEnvironment withHomeIn(QProcessEnvironment base, const QString& home);

// The real seat8426 on the private display, with a home, settings, data and
// runtime directory of its own, talking to the local service.
class AppUnderTest {
public:
    struct Options {
        QString link;
        // Environment entries added for this run, e.g. QT_SCALE_FACTOR.
        QList<std::pair<QString, QString>> environment;
    };

    AppUnderTest(const Desktop& desktop, const LocalService& service);
    ~AppUnderTest();
    AppUnderTest(const AppUnderTest&) = delete;
    AppUnderTest& operator=(const AppUnderTest&) = delete;

    // Starts the app and waits for its window; false when none appeared.
    bool launch(const QString& binary, const Options& options);
    // Ends this run; the next launch keeps the settings, as a person's
    // second start does.
    void quit();
    // A later start of the same person's app while this one runs, to its
    // end, with a link and environment entries of its own (the launcher's
    // startup id): true when it handed the link over.
    bool startAgain(const QString& link, const QList<std::pair<QString, QString>>& environment) const;

    // Asks the app to end as a desktop's log-out does (SIGTERM).
    void terminate() { process_.terminate(); }

    QString window() const { return window_; }
    bool running() const { return process_.state() == QProcess::Running; }
    // The window as drawn, in points: a scaled window is scaled back down,
    // so that the suite measures in the layout's own units.
    QImage grab() const;

private:
    const Desktop& desktop_;
    const LocalService& service_;
    QTemporaryDir home_;
    QProcess process_;
    QProcessEnvironment environment_;
    QStringList arguments_;
    QString window_;
    int scale_ = 1;
};

} // namespace e2e
