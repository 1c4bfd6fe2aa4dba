#pragma once

// A loopback port in front of a service that lets each connection through
// only after a delay: a service that answers, but late. Bytes pass untouched
// (TLS included), so the client verifies the service itself.
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

namespace bench {

class DelayingProxy : public QObject {
public:
    DelayingProxy(QHostAddress upstreamHost, quint16 upstreamPort, std::chrono::milliseconds delay)
        : m_host(std::move(upstreamHost))
        , m_port(upstreamPort)
        , m_delay(delay) {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, &DelayingProxy::accept);
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    // "127.0.0.1:PORT", or empty when it could not listen.
    QString hostPort() const {
        return m_server.isListening() ? QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()) : QString();
    }

private:
    void accept() {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            client->setParent(this);
            QTimer::singleShot(m_delay, client, [this, client] { relay(client); });
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    }

    // What the client sent while it waited is read only now, as a late service would.
    void relay(QTcpSocket* client) {
        auto* upstream = new QTcpSocket(client);
        QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream] {
            upstream->write(client->readAll());
            QObject::connect(client, &QTcpSocket::readyRead, upstream,
                             [client, upstream] { upstream->write(client->readAll()); });
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(m_host, m_port);
    }

    QTcpServer m_server;
    QHostAddress m_host;
    quint16 m_port;
    std::chrono::milliseconds m_delay;
};

} // namespace bench
