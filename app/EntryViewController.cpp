#include "EntryViewController.h"

#include "Drafts.h"
#include "EntryLayout.h"
#include "UnreadNotifier.h"
#include "WindowTitle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QWindow>
#include <algorithm>
#include <screens/ChatViewController.h>
#include <service/Client.h>
#include <service/Config.h>
#include <service/Log.h>
#include <service/Normalize.h>
#include <service/Preferences.h>
#include <service/SeatLink.h>
#include <storage/Shelf.h>
#include <toolkit/Announcer.h>
#include <toolkit/NavigationController.h>
#include <toolkit/Style.h>

namespace {

QLabel* makeLabel(QWidget* parent, const QString& objectName, const QString& text, const QFont& font,
                  const QColor& color) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void wrapCentred(QLabel* label) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
}

// "Forms a URL": parses strictly. Text without a scheme is a relative URL,
// so "www.example.com/c/8426lun/?a=K9" still carries its query.
std::optional<QUrl> asUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool isListed(const QList<Seat>& seats, const QString& code) {
    return !code.isEmpty() && std::ranges::any_of(seats, [&](const Seat& seat) { return seat.code == code; });
}

} // namespace

EntryViewController::EntryViewController(ChatAPI::Client& client, Drafts& drafts,
                                         const NotificationSwitch& notifications, storage::Shelf* shelf,
                                         QWidget* parent)
    : toolkit::ViewController(parent)
    , m_client(client)
    , m_drafts(drafts)
    , m_notifications(notifications)
    , m_shelf(shelf)
    , m_seats(loadSeats()) {}

QString EntryViewController::agentCodeKey() {
    return QStringLiteral("seat8426.agent_code");
}

QList<Seat> EntryViewController::loadSeats() {
    const QString path =
        QStandardPaths::locate(QStandardPaths::AppDataLocation, QStringLiteral("seats.json"));
    if (path.isEmpty())
        return {};
    return loadSeatsFile(path);
}

void EntryViewController::viewDidLoad() {
    toolkit::ViewController::viewDidLoad();

    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, toolkit::rgba(0.95, 0.96, 0.98, 1));
    setPalette(palette);

    if (toolkit::NavigationController* navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);

    QLabel* title = makeLabel(this, QStringLiteral("title"), tr("8426客服"),
                              toolkit::systemFont(28, QFont::Bold), toolkit::rgba(0.11, 0.31, 0.85, 1));
    QLabel* hint = makeLabel(this, QStringLiteral("hint"),
                             tr("请通过座席专属链接打开本 App\n会自动识别客服，无需选择代号"),
                             toolkit::systemFont(15), toolkit::secondaryLabelColor());
    wrapCentred(hint);
    // Plain text, not a link: the placeholder is for the visitor to read.
    QLabel* example = makeLabel(
        this, QStringLiteral("example"),
        tr("专属链接示例\nhttps://%1/c/8426lun/?a=座席代号").arg(m_client.configuration().serviceHost),
        toolkit::systemFont(13), toolkit::rgba(0.06, 0.09, 0.16, 1));
    wrapCentred(example);

    auto* pasteRow = new QWidget(this);
    m_linkField = new QLineEdit(pasteRow);
    m_linkField->setObjectName(QStringLiteral("link"));
    m_linkField->setPlaceholderText(tr("粘贴座席链接或代号"));
    m_linkField->setAccessibleName(tr("座席链接或代号"));
    m_linkField->setFont(toolkit::systemFont(15));
    m_linkField->setClearButtonEnabled(true);
    auto* open = new QPushButton(tr("打开"), pasteRow);
    open->setObjectName(QStringLiteral("open"));
    open->setFont(toolkit::systemFont(15));
    auto* row = new QHBoxLayout(pasteRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_linkField, 1);
    row->addWidget(open);

    m_problem =
        makeLabel(this, QStringLiteral("problem"), QString(), toolkit::systemFont(13), toolkit::systemRed());
    m_problem->setWordWrap(true);
    m_problem->hide();
    m_announcer = new toolkit::Announcer(this);

    connect(m_linkField, &QLineEdit::returnPressed, this, &EntryViewController::openPasted);
    connect(open, &QPushButton::clicked, this, &EntryViewController::openPasted);
    connect(m_linkField, &QLineEdit::textEdited, m_problem, &QWidget::hide);
    // Ctrl+V anywhere on this screen: the field itself pastes when it has the focus.
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    paste->setContext(Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, m_linkField, [field = m_linkField] {
        field->setFocus(Qt::ShortcutFocusReason);
        field->selectAll();
        field->paste();
    });
    m_linkField->setFocus();

    auto* layout = new EntryLayout(this);
    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addWidget(example);
    layout->addWidget(pasteRow);
    layout->addWidget(m_problem);
}

void EntryViewController::openPasted() {
    const QString text = m_linkField->text().trimmed();
    // A seat link of a scheme a launch takes, with a code that is not empty.
    const auto url = asUrl(text);
    const auto link = url ? ChatAPI::readSeatLink(*url) : std::nullopt;
    const QString code = link ? link->code : ChatAPI::normalize(text);
    if (!link && !isListed(m_seats, code)) {
        m_problem->setText(tr("无法识别：请粘贴带座席代号的专属链接，或已登记的座席代号"));
        m_problem->show();
        m_announcer->announce(m_problem->text());
        m_linkField->setFocus(Qt::OtherFocusReason);
        m_linkField->selectAll();
        return;
    }
    m_problem->hide();
    m_linkField->clear();
    openChat(code, true);
}

void EntryViewController::viewDidAppear(bool animated) {
    toolkit::ViewController::viewDidAppear(animated);
    // The toolkit reports the first appearance from inside show(), before the
    // launch routes its link. Looking one event-loop turn later, and only if
    // this screen is still on top, keeps a launch link from being preceded by
    // a throwaway conversation for the stored code.
    QMetaObject::invokeMethod(this, &EntryViewController::reopenOnAppearance, Qt::QueuedConnection);
}

void EntryViewController::reopenOnAppearance() {
    if (toolkit::NavigationController* navigation = navigationController();
        navigation && navigation->topViewController() != this)
        return;
    // The screen's one place for keys; a conversation opened below takes it over.
    if (m_linkField)
        m_linkField->setFocus(Qt::OtherFocusReason);

    const QVariant stored = ChatAPI::preferences().value(agentCodeKey());
    if (stored.typeId() != QMetaType::QStringList) {
        if (const QString code = ChatAPI::normalize(stored.toString()); !code.isEmpty()) {
            openChat(code, false);
            return;
        }
    }

    // A Wayland compositor hands the clipboard only to the window that has
    // the focus: unfocused, the check waits for the first focus, once.
    disconnect(m_clipboardOnFocus);
    if (QWidget* shown = window(); shown && !shown->isActiveWindow()) {
        m_clipboardOnFocus =
            connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
                if (!focused || !window() || window()->windowHandle() != focused)
                    return;
                disconnect(m_clipboardOnFocus);
                if (toolkit::NavigationController* navigation = navigationController();
                    !navigation || navigation->topViewController() == this)
                    openFromClipboard();
            });
        return;
    }
    openFromClipboard();
}

void EntryViewController::openFromClipboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (text.isEmpty())
        return;
    if (const auto url = asUrl(text)) {
        if (const auto code = ChatAPI::agentCode(*url); code && !code->isEmpty()) {
            openChat(*code, false);
            return;
        }
    }
    if (const QString code = ChatAPI::normalize(text); isListed(m_seats, code))
        openChat(code, false);
}

void EntryViewController::openChat(const QString& normalized, bool animated) {
    Q_ASSERT_X(ChatAPI::normalize(normalized) == normalized, "EntryViewController::openChat",
               "the code is normalised where it enters");
    if (normalized.isEmpty())
        return;
    // Written only when it changes: a write replaces the settings file and
    // syncs it to disk, on the way to the first frame.
    if (QSettings settings = ChatAPI::preferences(); settings.value(agentCodeKey()) != QVariant(normalized))
        settings.setValue(agentCodeKey(), normalized);
    toolkit::NavigationController* navigation = navigationController();
    if (!navigation)
        return;
    // The session is asked for before the screen is built, so that the
    // service answers while the widgets are made.
    auto conversation = std::make_unique<Conversation>(m_client, normalized, seatName(m_seats, normalized));
    if (m_shelf)
        conversation->keepHistoryIn(m_shelf->open(normalized));
    conversation->start();
    auto* chat = new ChatViewController(std::move(conversation));
    qCDebug(lcRouting) << "opening seat" << normalized << (animated ? "animated" : "not animated");
    m_drafts.keep(*chat);
    if (!m_notifier)
        m_notifier = new UnreadNotifier(m_notifications, this);
    m_notifier->watch(chat);
    WindowTitle::of(*window()).follow(*chat);
    navigation->setNavigationBarHidden(false, animated);
    navigation->setViewControllers({this, chat}, animated);
}
