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

#include <QApplication>
#include <conversation/HeadStart.h>
#include <cstdio>
#include <memory>
#include <service/Config.h>
#include <service/Log.h>
#include <service/Normalize.h>
#include <service/Preferences.h>
#include <service/Request.h>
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

// The seat a launch link names, normalised; empty without one.
QString launchSeat(const std::optional<QUrl>& link) {
    if (!link)
        return {};
    const std::optional<QString> code = ChatAPI::agentCode(*link);
    return code ? ChatAPI::normalize(*code) : QString();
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
    // Before anything writes them: the settings hold the device fingerprint.
    ChatAPI::makePreferencesPrivate();
    if (settings.saveCaFile) {
        ChatAPI::storeCaFile(*settings.saveCaFile);
        print(stdout,
              settings.saveCaFile->isEmpty()
                  ? QStringLiteral("seat8426: no CA file in the settings any more\n")
                  : QStringLiteral("seat8426: every start now also trusts the CAs in %1 (setting %2)\n")
                        .arg(*settings.saveCaFile, ChatAPI::caFileKey()));
        return 0;
    }

    if (!settings.serviceHost.isEmpty())
        ChatAPI::setServiceHostOverride(settings.serviceHost);
    ChatAPI::setCaFileOverride(settings.caFile);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("seat8426"));
    QApplication::setApplicationName(QStringLiteral("seat8426"));
    QApplication::setApplicationVersion(versionText().trimmed().section(u' ', 1));
    // Ties the window to seat8426.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("seat8426"));
    FrameMarker::installIfAsked();
    const CursorBlinkTimeout blinkTimeout;
    installQtChinese(app);
    UnreadNotifier::setOffForThisRun(!settings.notifications);
    if (settings.verbose)
        ChatAPI::logVerbosely();

    // Loading the TLS back end is a good part of a start. A start with a link
    // has it loaded on a worker at once, while this thread goes on; a start
    // without one has it loaded only once it is the instance that talks to
    // the service.
    const auto trustCa = []() -> HeadStart::Trusted { return ChatAPI::applyConfiguredCaFile(); };
    const auto refused = [](const QString& why) {
        print(stderr, QStringLiteral("seat8426: ") + why + u'\n');
    };
    const QString seat = settings.demoSend ? QString() : launchSeat(settings.url);
    if (!seat.isEmpty())
        HeadStart::prepare(trustCa);

    AppDelegate delegate;
    QVariantMap launchOptions;
    if (settings.url)
        launchOptions.insert(AppDelegate::launchOptionsURLKey(), *settings.url);

    // Closing the window ends the application only once the visitor's sends
    // under way are answered, or ended and kept as drafts. Meanwhile a later
    // start becomes the primary instance itself, and no notification shows.
    QApplication::setQuitOnLastWindowClosed(false);
    std::unique_ptr<InstanceChannel> channel;
    const auto end = [&channel](int status) {
        channel.reset();
        UnreadNotifier::setOffForThisRun(true);
        ChatAPI::finishWrites(ChatAPI::finishWritesLimit, [status] { QCoreApplication::exit(status); });
    };
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [&end] { end(0); });
    // SIGTERM and SIGINT end it the same way: the window closes (and keeps
    // its frame), the sends under way are waited for.
    const TerminationRequest termination;
    QObject::connect(&termination, &TerminationRequest::requested, &app, [&delegate, &end] {
        if (QWidget* window = delegate.window(); window && window->isVisible())
            window->close();
        else
            end(0);
    });

    // The scripted demo is a run of its own: it neither hands its link over
    // nor takes links from other starts.
    std::unique_ptr<DemoDriver> demo;
    if (settings.demoSend) {
        if (const auto trusted = trustCa(); !trusted) {
            refused(trusted.error());
            return 2;
        }
        delegate.didFinishLaunching(launchOptions);
        demo = std::make_unique<DemoDriver>(
            delegate,
            DemoDriver::Script{*settings.demoSend, settings.screenshotPath, settings.exitAfterReply});
        QObject::connect(demo.get(), &DemoDriver::finished, &app, end);
        demo->start();
        const int status = app.exec();
        writeDrafts();
        return status;
    }

    channel = std::make_unique<InstanceChannel>();
    QObject::connect(channel.get(), &InstanceChannel::becamePrimary, &delegate,
                     [&delegate, &seat, launchOptions, trustCa, refused] {
                         // A launch link's conversation starts on the worker while this
                         // thread builds the window.
                         if (!seat.isEmpty()) {
                             HeadStart::begin(seat).then(QCoreApplication::instance(),
                                                         [refused](const HeadStart::Trusted& trusted) {
                                                             if (!trusted) {
                                                                 refused(trusted.error());
                                                                 QCoreApplication::exit(2);
                                                             }
                                                         });
                         } else if (const auto trusted = trustCa(); !trusted) {
                             refused(trusted.error());
                             // Said from inside start(), before the event loop runs.
                             QMetaObject::invokeMethod(
                                 QCoreApplication::instance(), [] { QCoreApplication::exit(2); },
                                 Qt::QueuedConnection);
                             return;
                         }
                         delegate.didFinishLaunching(launchOptions);
                     });
    QObject::connect(channel.get(), &InstanceChannel::received, &delegate, &AppDelegate::openForwarded);
    QObject::connect(channel.get(), &InstanceChannel::forwarded, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(channel.get(), &InstanceChannel::failed, &app, [](const QString& reason) {
        print(stderr, QStringLiteral("seat8426: ") + reason + u'\n');
        QCoreApplication::exit(1);
    });
    channel->start(settings.url);
    const int status = app.exec();
    writeDrafts();
    return status;
}
