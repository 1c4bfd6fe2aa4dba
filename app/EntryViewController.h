#pragma once

#include "Seat.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <toolkit/ViewController.h>

class Drafts;
class NotificationSwitch;
class QLabel;
class QLineEdit;
class UnreadNotifier;

namespace toolkit {
class Announcer;
}

namespace ChatAPI {
class Client;
}

namespace storage {
class Shelf;
}

// The root screen: says that the app is opened through a seat's own link and
// shows what one looks like, and takes a pasted link or listed code. Behind it,
// the seat list (never shown) and the routing of seat codes to a conversation,
// which replaces the whole stack.
class EntryViewController : public toolkit::ViewController {
    Q_OBJECT
public:
    // The conversations it opens talk to the service through `client`, keep
    // their drafts in `drafts`, notify as `notifications` allows and keep
    // their history on `shelf`, when there is one; all of them outlive the
    // screen.
    EntryViewController(ChatAPI::Client& client, Drafts& drafts, const NotificationSwitch& notifications,
                        storage::Shelf* shelf = nullptr, QWidget* parent = nullptr);

    // The preference key of the seat code opened last.
    static QString agentCodeKey();

    // Read once at construction from seats.json among the application's data files.
    const QList<Seat>& seats() const { return m_seats; }

protected:
    void viewDidLoad() override;
    // Reopens the stored code, or else a seat link or a listed code on the
    // clipboard, not animated; from the event loop, while still on top.
    void viewDidAppear(bool animated) override;

private:
    friend class AppDelegate;

    static QList<Seat> loadSeats();
    void reopenOnAppearance();
    // A seat link or a listed code on the clipboard, once the window has focus.
    void openFromClipboard();
    // The one place the seat code is stored: the code opened last. `code` is
    // normalised already, where it entered; an empty one opens nothing.
    void openChat(const QString& code, bool animated);
    // The paste field's text, routed as a launch link, or a listed seat code.
    void openPasted();

    ChatAPI::Client& m_client;
    Drafts& m_drafts;
    const NotificationSwitch& m_notifications;
    storage::Shelf* m_shelf;
    QList<Seat> m_seats;
    QLineEdit* m_linkField = nullptr;
    QLabel* m_problem = nullptr;
    toolkit::Announcer* m_announcer = nullptr; // says the problem line as it appears
    UnreadNotifier* m_notifier = nullptr;      // made with the first conversation
    QMetaObject::Connection m_clipboardOnFocus;
};
