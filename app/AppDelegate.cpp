#include "AppDelegate.h"

#include "EntryViewController.h"
#include "WindowActivation.h"
#include "WindowPlacement.h"
#include "WindowTitle.h"

#include <QApplication>
#include <QEvent>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <conversation/Conversation.h>
#include <screens/ChatViewController.h>
#include <service/SeatLink.h>
#include <toolkit/LightPalette.h>
#include <toolkit/NavigationController.h>

AppDelegate::AppDelegate(ChatAPI::Client& client, Drafts& drafts, const NotificationSwitch& notifications,
                         QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_drafts(drafts)
    , m_notifications(notifications)
    , m_shelf(storage::Shelf::defaultFolder()) {}

// Covers an end without a close event. The window still exists here, since members are destroyed
// after this body.
AppDelegate::~AppDelegate() {
    if (m_window)
        WindowPlacement::save(*m_window);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get() && event->type() == QEvent::Close)
        WindowPlacement::save(*m_window);
    return QObject::eventFilter(watched, event);
}

bool AppDelegate::didFinishLaunching(const std::optional<ChatAPI::SeatLink>& launch) {
    auto* entry = new EntryViewController(m_client, m_drafts, m_notifications, &m_shelf);
    auto* navigation = new toolkit::NavigationController(entry);

    // The screens' look is a light one whatever the desktop's theme. Set on
    // the application rather than the window: a widget that a style sheet
    // polishes before it has a parent takes the application's palette.
    QApplication::setPalette(toolkit::lightPalette());
    auto window = std::make_unique<QWidget>();
    WindowTitle::of(*window);
    // Ctrl+Q ends the app as closing the window does, from anywhere in it.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window.get());
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, window.get(), &QWidget::close);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(navigation);
    WindowPlacement::restore(*window);
    window->installEventFilter(this);
    m_window = std::move(window);
    m_entry = entry;

    // A link opens its conversation before the window first shows: the
    // conversation is then the first screen drawn, without a slide from the
    // entry screen.
    if (launch)
        open(*launch);
    // The window of a launch link opens on its conversation, not on an empty
    // list that fills a moment later; kept messages are there at once.
    auto* chat = qobject_cast<ChatViewController*>(navigation->topViewController());
    if (chat && chat->conversation().isConnecting() && chat->conversation().messages().isEmpty()) {
        showWhenConnected(chat->conversation());
        return true;
    }
    m_window->show();
    return true;
}

void AppDelegate::showWhenConnected(Conversation& conversation) {
    auto* limit = new QTimer(m_window.get());
    limit->setSingleShot(true);
    const auto show = [this, limit] {
        limit->deleteLater();
        if (m_window && !m_window->isVisible())
            m_window->show();
    };
    connect(limit, &QTimer::timeout, this, show);
    connect(&conversation, &Conversation::connectFinished, limit, show);
    limit->start(windowHoldLimit);
    // Meanwhile the window is drawn once where nobody sees it: its widgets
    // are polished and laid out at its size, and the faces of its bar, status
    // line and field are loaded, so that its first frame has only the rows
    // the answer brings left to lay out and draw.
    QTimer::singleShot(0, m_window.get(), [this] {
        if (!m_window->isVisible())
            m_window->grab();
    });
}

void AppDelegate::open(const ChatAPI::SeatLink& link) {
    // Every link ends in the same place: the seat's conversation, animated.
    if (m_entry)
        m_entry->openChat(link.code, true);
}

void AppDelegate::openForwarded(const std::optional<QUrl>& url, const QByteArray& activationToken) {
    if (url) {
        if (const auto link = ChatAPI::readSeatLink(*url))
            open(*link);
    }
    if (m_window)
        WindowActivation::comeForward(*m_window, activationToken);
}

toolkit::NavigationController* AppDelegate::navigationController() const {
    // The layout made the navigation controller a direct child of the window; the empty name
    // matches any object name.
    return m_window
               ? m_window->findChild<toolkit::NavigationController*>(QString(), Qt::FindDirectChildrenOnly)
               : nullptr;
}
