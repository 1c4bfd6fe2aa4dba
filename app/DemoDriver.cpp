/*
 * Drives one scripted exchange by listening to the conversation's signals. start() finds the chat
 * screen, onConnectFinished() sends the text, onMerged() looks for an agent message after it, and
 * capture() takes the picture. One deadline covers all these steps, and failures end in finish(),
 * which reports once.
 */
#include "DemoDriver.h"

#include "AppDelegate.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <screens/ChatViewController.h>
#include <toolkit/NavigationController.h>

using namespace std::chrono_literals;

namespace {
// Time for the last bubble to be laid out and painted before the picture.
constexpr auto settleDelay = 800ms;
} // namespace

DemoDriver::DemoDriver(AppDelegate& delegate, Script script, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_script(std::move(script)) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { finish(1, QStringLiteral("no answer from the agent in time")); });
}

void DemoDriver::start() {
    toolkit::NavigationController* navigation = m_delegate.navigationController();
    m_chat = navigation ? qobject_cast<ChatViewController*>(navigation->topViewController()) : nullptr;
    // finish() emits at once here, so `finished` has to be connected before start() is called.
    if (!m_chat) {
        finish(1, QStringLiteral("the link opened no conversation"));
        return;
    }
    connect(&m_chat->conversation(), &Conversation::connectFinished, this, &DemoDriver::onConnectFinished);
    connect(&m_chat->conversation(), &Conversation::merged, this, &DemoDriver::onMerged);
    connect(m_chat, &QObject::destroyed, this,
            [this] { finish(1, QStringLiteral("the conversation was closed")); });
    m_deadline.start(m_script.timeout);
}

void DemoDriver::onConnectFinished(bool ok) {
    // A reconnect can report again; the text is sent only once.
    if (m_sent || !m_chat)
        return;
    if (!ok) {
        finish(1, QStringLiteral("could not connect (") + m_chat->statusLabel()->text() + u')');
        return;
    }
    // Set before sending, so that a merge during sendTapped() already counts.
    m_sent = true;
    m_chat->input()->setText(m_script.text);
    m_chat->sendTapped();
}

void DemoDriver::onMerged() {
    if (!m_sent || m_answered || !m_chat)
        return;
    const QList<ChatAPI::Message>& messages = m_chat->conversation().messages();
    qsizetype sentAt = -1;
    // Searched from the end, because the history may hold the same text. With visitor "hi", agent
    // "yes", visitor "hi", sentAt is 2 and the old "yes" isn't taken for the answer.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages.at(i).role == QStringLiteral("visitor") && messages.at(i).text == m_script.text) {
            sentAt = i;
            break;
        }
    }
    if (sentAt < 0)
        return;
    for (qsizetype i = sentAt + 1; i < messages.size(); ++i) {
        if (messages.at(i).role == QStringLiteral("agent")) {
            // Keeps later merges from scheduling a second picture.
            m_answered = true;
            QTimer::singleShot(settleDelay, this, &DemoDriver::capture);
            return;
        }
    }
}

void DemoDriver::capture() {
    QWidget* window = m_delegate.window();
    if (!m_script.screenshotPath.isEmpty()) {
        if (!window || !window->grab().save(m_script.screenshotPath, "PNG")) {
            finish(1, QStringLiteral("cannot save the screenshot to ") + m_script.screenshotPath);
            return;
        }
    }
    // The deadline runs until the picture is saved. Without exitAfterReply the app stays open and
    // nothing is emitted here.
    m_deadline.stop();
    if (m_script.exitAfterReply)
        finish(0, QStringLiteral("the agent answered"));
}

void DemoDriver::finish(int status, const QString& note) {
    // The first outcome wins; later ones are dropped.
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    std::fprintf(stderr, "seat8426 demo: %s\n", qUtf8Printable(note));
    Q_EMIT finished(status);
}
