#pragma once

#include "Records.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QWebSocket>
#include <chrono>
#include <memory>

namespace seatserver {

class Store;

// The visitors' WebSockets, grouped by session: token check on open, "hello",
// message fan-out, pings with a pong deadline, and "session_closed".
class VisitorSockets : public QObject {
    Q_OBJECT
public:
    VisitorSockets(Store& store, std::chrono::milliseconds pingInterval,
                   std::chrono::milliseconds pongTimeout, QObject* parent = nullptr);
    ~VisitorSockets() override;

    void adopt(std::unique_ptr<QWebSocket> socket);

    void announce(const MessageRecord& message);
    void announceClosed(const QString& sessionId);

    int sendText(const QString& sessionId, const QString& text);
    int sendBinary(const QString& sessionId, const QByteArray& data);
    int drop(const QString& sessionId);
    int close(const QString& sessionId, int code, const QString& reason);

    int count(const QString& sessionId) const;
    int count() const;

Q_SIGNALS:
    void opened(const QString& sessionId);
    void closed(const QString& sessionId);
    void textReceived(const QString& sessionId, const QString& text);

private:
    struct Entry {
        QString sessionId;
        qint64 lastHeardMs = 0;
    };
    QList<QWebSocket*> socketsOf(const QString& sessionId) const;
    void onText(QWebSocket* socket, const QString& text);
    void onBinary(QWebSocket* socket);
    void onGone(QWebSocket* socket);
    void pingAll();
    void enqueue(const QList<QWebSocket*>& sockets, const QString& text, const QByteArray& binary = {});
    void flush(int budget);

    // Frames leave in order but in slices, each from a timer of its own, so
    // the event loop reads waiting requests between two slices and a fan-out
    // to every socket never holds them back for long.
    struct Outgoing {
        QPointer<QWebSocket> socket;
        QString text;
        QByteArray binary;
    };
    QQueue<Outgoing> m_outbox;
    QTimer m_flushTimer;

    Store& m_store;
    QHash<QWebSocket*, Entry> m_entries;
    QMultiHash<QString, QWebSocket*> m_bySession;
    QTimer m_pingTimer;
    std::chrono::milliseconds m_pongTimeout;
};

QString eventText(const QString& event, const QJsonObject& data = {});

} // namespace seatserver
