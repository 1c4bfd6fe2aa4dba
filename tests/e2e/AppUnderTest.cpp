/*
 * Runs the app as a child process against the local service. launch builds the child's environment
 * in layers (the display's, a private home, fixed Qt settings, the caller's entries), then starts
 * it, waits for its window and focuses it. The environment and the arguments are kept, so
 * startAgain can run the same program on the same home, which needs an earlier launch. quit leaves
 * the home alone, so another launch on the same object finds the settings of the last.
 */
#include "AppUnderTest.h"

#include "LocalService.h"

#include <QDir>
#include <QFile>

namespace e2e {

AppUnderTest::AppUnderTest(const Desktop& desktop, const LocalService& service)
    : desktop_(desktop)
    , service_(service) {}

// Ends the process while its home still exists; the temporary directory goes with the members
// afterwards.
AppUnderTest::~AppUnderTest() {
    quit();
}

QProcessEnvironment withHomeIn(QProcessEnvironment base, const QString& home) {
    const QDir dir(home);
    for (const char* name : {"config", "data", "cache", "runtime"})
        dir.mkpath(QString::fromLatin1(name));
    // mkpath leaves the mode to the umask, while XDG asks for a runtime directory that only its
    // owner can enter.
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    base.insert(QStringLiteral("HOME"), dir.path());
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    base.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    base.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    return base;
}

bool AppUnderTest::launch(const QString& binary, const Options& options) {
    if (!home_.isValid())
        return false;
    QProcessEnvironment environment = withHomeIn(desktop_.environment(), home_.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
    // Values from the surrounding environment must not steer the run. They go before the caller's
    // entries are added, so a QT_SCALE_FACTOR in the options survives.
    for (const char* name : {"SEAT8426_SERVICE_HOST", "SEAT8426_CA_FILE", "QT_SCALE_FACTOR",
                             "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"})
        environment.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : options.environment)
        environment.insert(name, value);
    // Unset gives 1, "2" gives 2, and text that toInt cannot read gives 0 and is raised to 1, so
    // grab never divides by zero.
    scale_ = std::max(1, environment.value(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1")).toInt());

    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("--service-host"), service_.hostPort(), QStringLiteral("--ca-file"),
                          service_.caFile()};
    // Kept before the link is appended: startAgain adds a link of its own.
    environment_ = environment;
    arguments_ = arguments;
    if (!options.link.isEmpty())
        arguments << options.link;
    process_.start(binary, arguments);
    if (!process_.waitForStarted(5000))
        return false;
    const auto window = desktop_.windowOf(process_.processId());
    if (!window)
        return false;
    window_ = *window;
    // No window manager runs on the private display: give the window the
    // focus as one would when it opens.
    return desktop_.focus(window_);
}

bool AppUnderTest::startAgain(const QString& link,
                              const QList<std::pair<QString, QString>>& environment) const {
    QProcessEnvironment later = environment_;
    for (const auto& [name, value] : environment)
        later.insert(name, value);
    return run(process_.program(), arguments_ + QStringList{link}, later).has_value();
}

QImage AppUnderTest::grab() const {
    const QImage image = desktop_.grab(window_);
    // At scale 2 a grab of 800x600 pixels comes back as 400x300. A null image is passed on as it
    // is.
    return scale_ == 1 || image.isNull() ? image : image.scaled(image.size() / scale_);
}

void AppUnderTest::quit() {
    stop(process_);
    window_.clear();
}

} // namespace e2e
