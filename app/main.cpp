#include "AppDelegate.h"
#include "CommandLine.h"
#include "CursorBlinkTimeout.h"
#include "DemoDriver.h"
#include "Drafts.h"
#include "FrameMarker.h"
#include "InstanceChannel.h"
#include "QtLanguage.h"
#include "TerminationRequest.h"
#include "UnreadNotifier.h"
#include "WindowActivation.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QLocale>
#include <cstdio>
#include <memory>
#include <service/Client.h>
#include <service/Config.h>
#include <service/Log.h>
#include <service/Preferences.h>
#include <service/SeatLink.h>

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Says why the client's trust was refused; false then.
bool trusted(const ChatAPI::Trust& trust) {
    if (trust)
        return true;
    print(stderr, QStringLiteral("seat8426: ") + trust.error() + u'\n');
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Arguments first, so that --help and a bad argument need no display.
    auto parsed = parseCommandLine(argumentsOf(argc, argv));
    if (const auto* exit = std::get_if<CommandLineExit>(&parsed)) {
        print(exit->status == 0 ? stdout : stderr, exit->text);
        return exit->status;
    }
    const LaunchSettings settings = std::get<LaunchSettings>(std::move(parsed));
    if (settings.saveCaFile) {
        // Before anything writes them: the settings hold the device fingerprint.
        ChatAPI::makePreferencesPrivate();
        QSettings stored = ChatAPI::preferences();
        ChatAPI::storeCaFile(stored, *settings.saveCaFile);
        print(stdout,
              settings.saveCaFile->isEmpty()
                  ? QStringLiteral("seat8426: no CA file in the settings any more\n")
                  : QStringLiteral("seat8426: every start now also trusts the CAs in %1 (setting %2)\n")
                        .arg(*settings.saveCaFile, ChatAPI::caFileKey()));
        return 0;
    }

    // Before the platform plugin reads and clears them.
    const auto launchTokens = WindowActivation::LaunchTokens::fromEnvironment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("seat8426"));
    QApplication::setApplicationName(QStringLiteral("seat8426"));
    QApplication::setApplicationVersion(versionText().trimmed().section(u' ', 1));
    // Ties the window to seat8426.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("seat8426"));
    FrameMarker::installIfAsked();
    const CursorBlinkTimeout blinkTimeout;
    installLanguage(app, languageFor(QLocale::system().uiLanguages()));
    UnreadNotifier::setOffForThisRun(!settings.notifications);
    if (settings.verbose)
        ChatAPI::logVerbosely();

    // The launch link, read once here and routed from this value.
    const std::optional<ChatAPI::SeatLink> launch =
        settings.url ? ChatAPI::readSeatLink(*settings.url, ChatAPI::LinkSource::Launch) : std::nullopt;

    // Loading the TLS back end is a good part of a start. A start with a link
    // makes its client at once, which loads it on a worker while this thread
    // goes on; a start without one makes it only once it is the instance that
    // talks to the service. Declared first, the client goes last.
    std::unique_ptr<ChatAPI::Client> client;
    const auto makeClient = [&client, &settings] {
        if (!client)
            client = std::make_unique<ChatAPI::Client>(settings.configuration);
        return client.get();
    };
    if (launch && !settings.demoSend)
        makeClient();
    std::unique_ptr<AppDelegate> delegate;

    // Closing the window ends the application only once the visitor's sends
    // under way are answered, or ended and kept as drafts. Meanwhile a later
    // start becomes the primary instance itself, and no notification shows.
    QApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<InstanceChannel> channel;
    const auto end = [&channel, &client](int status) {
        channel.reset();
        UnreadNotifier::setOffForThisRun(true);
        const auto exit = [status] { QCoreApplication::exit(status); };
        if (client)
            client->finishWrites(ChatAPI::Client::finishWritesLimit, exit);
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), exit, Qt::QueuedConnection);
    };
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [&end] { end(0); });
    // SIGTERM and SIGINT end it the same way: the window closes (and keeps
    // its frame), the sends under way are waited for.
    const TerminationRequest termination;
    QObject::connect(&termination, &TerminationRequest::requested, &app, [&delegate, &end] {
        if (QWidget* window = delegate ? delegate->window() : nullptr; window && window->isVisible())
            window->close();
        else
            end(0);
    });

    // The scripted demo is a run of its own: it neither hands its link over
    // nor takes links from other starts.
    std::unique_ptr<DemoDriver> demo;
    if (settings.demoSend) {
        if (!trusted(makeClient()->trust().result()))
            return 2;
        delegate = std::make_unique<AppDelegate>(*client);
        delegate->didFinishLaunching(launch);
        demo = std::make_unique<DemoDriver>(
            *delegate,
            DemoDriver::Script{*settings.demoSend, settings.screenshotPath, settings.exitAfterReply});
        QObject::connect(demo.get(), &DemoDriver::finished, &app, end);
        demo->start();
        const int status = app.exec();
        writeDrafts();
        return status;
    }

    channel = std::make_unique<InstanceChannel>();
    QObject::connect(channel.get(), &InstanceChannel::becamePrimary, &app, [&] {
        ChatAPI::Client& primary = *makeClient();
        if (launch) {
            // The launch link's conversation starts on the worker while this
            // thread builds the window; a refused CA file ends the start.
            primary.openAhead(launch->code);
            auto* watcher = new QFutureWatcher<ChatAPI::Trust>(&primary);
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
                if (!trusted(watcher->result()))
                    QCoreApplication::exit(2);
                watcher->deleteLater();
            });
            watcher->setFuture(primary.trust());
        } else if (!trusted(primary.trust().result())) {
            // Said from inside start(), before the event loop runs.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(2); }, Qt::QueuedConnection);
            return;
        }
        delegate = std::make_unique<AppDelegate>(primary);
        QObject::connect(channel.get(), &InstanceChannel::received, delegate.get(),
                         &AppDelegate::openForwarded);
        delegate->didFinishLaunching(launch);
    });
    QObject::connect(channel.get(), &InstanceChannel::forwarded, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(channel.get(), &InstanceChannel::failed, &app, [](const QString& reason) {
        print(stderr, QStringLiteral("seat8426: ") + reason + u'\n');
        QCoreApplication::exit(1);
    });
    channel->start(settings.url, launchTokens.forPlatform(QGuiApplication::platformName()));
    const int status = app.exec();
    writeDrafts();
    return status;
}
