#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>

class AppDelegate;
class ChatViewController;

// The scripted demo run, reachable only through the hidden command-line
// options of scripts/demo: once the conversation opened at launch is
// connected it sends one text, waits for an agent message after it, saves a
// picture of the window and, when asked, ends the run.
class DemoDriver : public QObject {
    Q_OBJECT
public:
    struct Script {
        QString text;
        QString screenshotPath; // empty: no picture
        bool exitAfterReply = false;
        std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    };

    DemoDriver(AppDelegate& delegate, Script script, QObject* parent = nullptr);

    // Call after launch, when the conversation is on the stack.
    void start();

Q_SIGNALS:
    // 0 when the agent answered (and the picture was saved), else 1.
    void finished(int status);

private:
    void onConnectFinished(bool ok);
    void onMerged();
    void capture();
    void finish(int status, const QString& note);

    AppDelegate& m_delegate;
    Script m_script;
    QPointer<ChatViewController> m_chat;
    QTimer m_deadline;
    bool m_sent = false;
    bool m_answered = false;
    bool m_done = false;
};
