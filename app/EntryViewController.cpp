#include "EntryViewController.h"

#include "EntryLayout.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <conversation/ChatViewController.h>
#include <service/Config.h>
#include <service/Normalize.h>
#include <service/Preferences.h>
#include <service/SeatLink.h>
#include <toolkit/NavigationController.h>
#include <toolkit/Style.h>

namespace {

QSettings preferences() {
    return ChatAPI::preferences();
}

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

} // namespace

EntryViewController::EntryViewController(QWidget* parent)
    : toolkit::ViewController(parent)
    , m_seats(loadSeats()) {}

QString EntryViewController::agentCodeKey() {
    return QStringLiteral("seat8426.agent_code");
}

void EntryViewController::storeAgentCode(const QString& code) {
    auto settings = preferences();
    settings.setValue(agentCodeKey(), code);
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

    QLabel* title = makeLabel(this, QStringLiteral("title"), QStringLiteral("8426客服"),
                              toolkit::systemFont(28, QFont::Bold), toolkit::rgba(0.11, 0.31, 0.85, 1));
    QLabel* hint = makeLabel(this, QStringLiteral("hint"),
                             QStringLiteral("请通过座席专属链接打开本 App\n会自动识别客服，无需选择代号"),
                             toolkit::systemFont(15), toolkit::secondaryLabelColor());
    wrapCentred(hint);
    // Plain text, not a link: the placeholder is for the visitor to read.
    QLabel* example = makeLabel(this, QStringLiteral("example"),
                                QStringLiteral("专属链接示例\nhttps://") + ChatAPI::serviceHost() +
                                    QStringLiteral("/c/8426lun/?a=座席代号"),
                                toolkit::systemFont(13), toolkit::rgba(0.06, 0.09, 0.16, 1));
    wrapCentred(example);

    auto* layout = new EntryLayout(this);
    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addWidget(example);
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

    const QVariant stored = preferences().value(agentCodeKey());
    if (stored.typeId() != QMetaType::QStringList) {
        if (const QString code = ChatAPI::normalize(stored.toString()); !code.isEmpty()) {
            openChat(code, false);
            return;
        }
    }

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
    const QString code = ChatAPI::normalize(text);
    if (code.isEmpty())
        return;
    for (const Seat& seat : std::as_const(m_seats)) {
        if (seat.code == code) {
            openChat(code, false);
            return;
        }
    }
}

void EntryViewController::openIncomingURL(const QUrl& url) {
    const auto code = ChatAPI::agentCode(url);
    if (!code || code->isEmpty())
        return;
    storeAgentCode(*code);
    openChat(*code, true);
}

void EntryViewController::openChat(const QString& code, bool animated) {
    const QString normalized = ChatAPI::normalize(code);
    if (normalized.isEmpty())
        return;
    storeAgentCode(normalized);
    auto* chat = new ChatViewController(normalized, seatName(m_seats, normalized));
    toolkit::NavigationController* navigation = navigationController();
    if (!navigation) {
        delete chat;
        return;
    }
    navigation->setNavigationBarHidden(false, animated);
    navigation->setViewControllers({this, chat}, animated);
}
