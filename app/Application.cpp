#include "Application.h"

#include "AppDelegate.h"
#include "DemoDriver.h"
#include "FrameMarker.h"
#include "InstanceChannel.h"
#include "QtLanguage.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QWidget>
#include <service/Client.h>
#include <service/Log.h>

namespace {

// Says why the client's trust was refused; false then.
bool trusted(const ChatAPI::Trust& trust) {
    if (trust)
        return true;
    print(stderr, QStringLiteral("seat8426: ") + trust.error() + u'\n');
    return false;
}

void exitLater(int status) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}

} // namespace

Application::Application(int& argc, char** argv, LaunchSettings settings)
    : m_qt(argc, argv)
    , m_settings(std::move(settings)) {
    QApplication::setOrganizationName(QStringLiteral("seat8426"));
    QApplication::setApplicationName(QStringLiteral("seat8426"));
    QApplication::setApplicationVersion(versionText().trimmed().section(u' ', 1));
    // Ties the window to seat8426.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("seat8426"));
    FrameMarker::installIfAsked();
    installLanguage(m_qt, languageFor(QLocale::system().uiLanguages()));
    m_notifications.setOffForThisRun(!m_settings.notifications);
    if (m_settings.verbose)
        ChatAPI::logVerbosely();

    if (m_settings.url)
        m_launch = ChatAPI::readSeatLink(*m_settings.url);
    // Loading the TLS back end is a good part of a start. A start with a link
    // makes its client at once, which loads it on a worker while this thread
    // goes on; a start without one makes it only once it is the instance that
    // talks to the service.
    if (m_launch && !m_settings.demoSend)
        client();

    // Closing the window ends the application only once the visitor's sends
    // under way are answered, or ended and kept as drafts. Meanwhile a later
    // start becomes the primary instance itself, and no notification shows.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&m_qt, &QGuiApplication::lastWindowClosed, &m_qt, [this] { end(0); });
    // SIGTERM and SIGINT end it the same way: the window closes (and keeps
    // its frame), the sends under way are waited for.
    QObject::connect(&m_termination, &TerminationRequest::requested, &m_qt, [this] {
        if (QWidget* window = m_delegate ? m_delegate->window() : nullptr; window && window->isVisible())
            window->close();
        else
            end(0);
    });
}

Application::~Application() {
    // The run has ended: the window going with the delegate asks for no end of its own.
    QObject::disconnect(&m_qt, &QGuiApplication::lastWindowClosed, nullptr, nullptr);
}

ChatAPI::Client& Application::client() {
    if (!m_client)
        m_client = std::make_unique<ChatAPI::Client>(m_settings.configuration);
    return *m_client;
}

void Application::makeDelegate(ChatAPI::Client& client) {
    m_delegate = std::make_unique<AppDelegate>(client, m_drafts, m_notifications);
}

void Application::end(int status) {
    m_channel.reset();
    m_notifications.setOffForThisRun(true);
    if (m_client)
        m_client->finishWrites(ChatAPI::Client::finishWritesLimit,
                               [status] { QCoreApplication::exit(status); });
    else
        exitLater(status);
}

int Application::run() {
    if (m_settings.demoSend)
        return runDemo();
    m_channel = std::make_unique<InstanceChannel>();
    QObject::connect(m_channel.get(), &InstanceChannel::becamePrimary, &m_qt, [this] { becomePrimary(); });
    QObject::connect(m_channel.get(), &InstanceChannel::forwarded, &m_qt, [] { QCoreApplication::exit(0); });
    QObject::connect(m_channel.get(), &InstanceChannel::failed, &m_qt, [](const QString& reason) {
        print(stderr, QStringLiteral("seat8426: ") + reason + u'\n');
        QCoreApplication::exit(1);
    });
    m_channel->start(m_settings.url, m_launchTokens.forPlatform(QGuiApplication::platformName()));
    return exec();
}

int Application::runDemo() {
    if (!trusted(client().trust().result()))
        return 2;
    makeDelegate(client());
    m_delegate->didFinishLaunching(m_launch);
    m_demo = std::make_unique<DemoDriver>(
        *m_delegate,
        DemoDriver::Script{*m_settings.demoSend, m_settings.screenshotPath, m_settings.exitAfterReply});
    QObject::connect(m_demo.get(), &DemoDriver::finished, &m_qt, [this](int status) { end(status); });
    m_demo->start();
    return exec();
}

void Application::becomePrimary() {
    ChatAPI::Client& primary = client();
    if (m_launch) {
        // The launch link's conversation starts on the worker while this
        // thread builds the window; a refused CA file ends the start.
        primary.openAhead(m_launch->code);
        auto* watcher = new QFutureWatcher<ChatAPI::Trust>(&primary);
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
            if (!trusted(watcher->result()))
                QCoreApplication::exit(2);
            watcher->deleteLater();
        });
        watcher->setFuture(primary.trust());
    } else if (!trusted(primary.trust().result())) {
        // Said from inside start(), before the event loop runs.
        exitLater(2);
        return;
    }
    makeDelegate(primary);
    QObject::connect(m_channel.get(), &InstanceChannel::received, m_delegate.get(),
                     &AppDelegate::openForwarded);
    m_delegate->didFinishLaunching(m_launch);
}

int Application::exec() {
    const int status = QApplication::exec();
    m_drafts.write();
    return status;
}
