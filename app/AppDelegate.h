#pragma once

#include "EntryViewController.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <service/SeatLink.h>
#include <storage/Shelf.h>

class Conversation;
class Drafts;
class NotificationSwitch;
class QWidget;

namespace ChatAPI {
class Client;
}

namespace toolkit {
class NavigationController;
}

// Owns the window and routes seat links to the entry screen, which it refers
// to without owning (the navigation controller owns it).
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // How long a launch link's window waits for its conversation's history.
    static constexpr std::chrono::milliseconds windowHoldLimit{100};

    // Every conversation talks to the service through `client`, keeps its
    // draft in `drafts` and notifies as `notifications` allows; all three
    // outlive the delegate.
    AppDelegate(ChatAPI::Client& client, Drafts& drafts, const NotificationSwitch& notifications,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    ChatAPI::Client& client() const { return m_client; }
    // Where the conversations keep their seats' histories.
    storage::Shelf& shelf() { return m_shelf; }

    // Builds and shows the window, then routes the launch link, read once by
    // the caller. Always true.
    bool didFinishLaunching(const std::optional<ChatAPI::SeatLink>& launch = std::nullopt);

    // What a later start handed over, read once: a seat link of either scheme
    // opens its conversation, and either way the window comes forward, with
    // the later start's activation token when it had one.
    void openForwarded(const std::optional<QUrl>& url, const QByteArray& activationToken = {});

    QWidget* window() const { return m_window.get(); }
    EntryViewController* entry() const { return m_entry; }
    toolkit::NavigationController* navigationController() const;

protected:
    // Remembers the window's frame when it is closed.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the window once the launch link's conversation has connected, or
    // after `windowHoldLimit`, whichever comes first, and draws it off screen
    // while it waits.
    void showWhenConnected(Conversation& conversation);

    // Routes a link to the entry screen, which opens its conversation.
    void open(const ChatAPI::SeatLink& link);

    ChatAPI::Client& m_client;
    Drafts& m_drafts;
    const NotificationSwitch& m_notifications;
    storage::Shelf m_shelf; // before the window: its screens' last writes are waited for
    std::unique_ptr<QWidget> m_window;
    QPointer<EntryViewController> m_entry;
};
