#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>

class QSslServer;
class QSslSocket;
class QWebSocket;
class QWebSocketServer;

namespace bench {

// A service gone bad, on loopback HTTPS and WSS. It starts sessions, lists a
// first message and takes sends as a service should; what it answers to the
// polls (?after=) and pushes on the socket is up to the benchmark. It lives in
// a thread of its own, so that only the client's loop is measured: call its
// slots queued.
class HostileService : public QObject {
    Q_OBJECT
public:
    enum class Polls { Normal, Body, Trickle };

    HostileService();
    ~HostileService() override;

    // Listens on 127.0.0.1 with this certificate; gives the port, 0 on failure.
    quint16 listen(const QString& certPath, const QString& keyPath);

    void answerPolls(Polls mode, QByteArray body = {});
    void push(const QByteArray& text);

private:
    void onConnection();
    void onReadable(QSslSocket* socket, const std::shared_ptr<QByteArray>& buffer);
    void answer(QSslSocket* socket, const QByteArray& body);
    void trickle(QSslSocket* socket);

    QSslServer* m_server = nullptr;
    QWebSocketServer* m_sockets = nullptr;
    QList<QPointer<QWebSocket>> m_open;
    Polls m_polls = Polls::Normal;
    QByteArray m_pollBody;
    int m_sends = 0;
};

} // namespace bench
