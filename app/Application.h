#pragma once

#include "CommandLine.h"
#include "CursorBlinkTimeout.h"
#include "Drafts.h"
#include "NotificationSwitch.h"
#include "TerminationRequest.h"
#include "WindowActivation.h"

#include <QApplication>
#include <memory>
#include <optional>
#include <service/SeatLink.h>

class AppDelegate;
class DemoDriver;
class InstanceChannel;

namespace ChatAPI {
class Client;
}

// One run of the app and the owner of everything it uses: the Qt
// application, the client, the instance channel, the delegate with its
// window, the drafts and the notification switch. It also ends the run:
// closing the window, Ctrl+Q, SIGTERM and SIGINT all wait for the sends under
// way before the event loop ends, and the drafts are written after it.
class Application {
public:
    // `argc` and `argv` outlive the application, as Qt asks.
    Application(int& argc, char** argv, LaunchSettings settings);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Becomes the instance (or hands the link over to the running one) and
    // runs the event loop; the process's exit status.
    int run();

private:
    // Made once, on first use.
    ChatAPI::Client& client();
    // The scripted demo: a run of its own, which neither hands its link over
    // nor takes links from other starts.
    int runDemo();
    void becomePrimary();
    void makeDelegate(ChatAPI::Client& client);
    // Ends the run once the sends under way are answered, or ended and kept as drafts.
    void end(int status);
    int exec();

    // Read before the platform plugin reads and clears them.
    const WindowActivation::LaunchTokens m_launchTokens = WindowActivation::LaunchTokens::fromEnvironment();
    QApplication m_qt;
    const LaunchSettings m_settings;
    const CursorBlinkTimeout m_blinkTimeout;
    // The launch link, read once at the start and routed from this value.
    std::optional<ChatAPI::SeatLink> m_launch;
    // Declared first of the owners, the client goes last.
    std::unique_ptr<ChatAPI::Client> m_client;
    Drafts m_drafts;
    NotificationSwitch m_notifications;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<InstanceChannel> m_channel;
    std::unique_ptr<DemoDriver> m_demo;
    const TerminationRequest m_termination;
};
