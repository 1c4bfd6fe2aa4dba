// What the live channel brings, and the end of a session.
#include "Conversation.h"
#include "LiveChannel.h"

#include <service/Log.h>
#include <utility>

// Turns the live channel's signals into conversation state: a mode change sets the status, ticks
// and pull requests start background pulls, and a closed session ends the conversation. Arriving
// messages collect in m_socketMessages, and the first one queues a single mergeSocketMessages
// call. Three messages that arrive before the event loop reaches that call are therefore merged
// once, together.
void Conversation::bindChannel() {
    LiveChannel* channel = m_channel.get();
    QObject::connect(channel, &LiveChannel::modeChanged, this, [this](LiveChannel::Mode mode) {
        setStatus(mode == LiveChannel::Mode::Realtime ? Status::Realtime : Status::Polling);
    });
    QObject::connect(channel, &LiveChannel::tick, this, [this] { pullInBackground(Trigger::Tick); });
    QObject::connect(channel, &LiveChannel::pullAsked, this, [this] { pullInBackground(Trigger::Frame); });
    QObject::connect(channel, &LiveChannel::sessionClosed, this, &Conversation::onClosed);
    QObject::connect(channel, &LiveChannel::messageArrived, this, [this](const ChatAPI::Message& message) {
        m_socketMessages.append(message);
        // A flood must not reload and scroll the table once per frame.
        if (!m_socketMergeQueued) {
            m_socketMergeQueued = true;
            QMetaObject::invokeMethod(this, &Conversation::mergeSocketMessages, Qt::QueuedConnection);
        }
    });
}

void Conversation::startRealtime() {
    m_channel->start(m_sessionId, m_visitorToken);
}

void Conversation::stopRealtime() {
    m_channel->stop();
}

void Conversation::setPollInterval(std::chrono::milliseconds interval) {
    m_channel->setPollInterval(interval);
}

void Conversation::handleWs(const QString& text) {
    m_channel->receive(text);
}

void Conversation::mergeSocketMessages() {
    // Cleared before merging, so that a message arriving while merge's signals are handled queues
    // a new call instead of being left in the list.
    m_socketMergeQueued = false;
    // Empty when the conversation moved on to another session meanwhile.
    if (!m_socketMessages.isEmpty())
        merge(std::exchange(m_socketMessages, {}), false, Origin::Single);
}

// Also called by sendTask when the current session answers a send with SessionEnded.
void Conversation::onClosed() {
    m_phase = Phase::Ended;
    setInput(false);
    setStatus(Status::Ended);
    stopRealtime();
}
