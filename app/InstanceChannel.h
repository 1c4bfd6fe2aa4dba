#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QTimer;

// One instance per user. The first start holds a lock file and listens on a
// local socket in the runtime directory (mode 0600); a later start hands its
// URL, or a plain "come forward", to that instance and ends.
//
// The one message is a single line, "OPEN" or "OPEN " + the URL in encoded
// form, then " TOKEN=" + the later start's activation token when it has one,
// answered with "OK". Anything else from the socket is dropped.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 4096;
    // Launchers' tokens are a few dozen characters; a longer one is dropped.
    static constexpr qsizetype maxTokenBytes = 256;
    // Peers served at once; past it the oldest one still talking makes room.
    static constexpr int maxClients = 64;
    static constexpr std::chrono::milliseconds defaultClientTimeout{5000};

    // `directory` holds the lock and the socket; empty means the user's runtime directory.
    explicit InstanceChannel(const QString& directory = {}, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // How long a peer may take to send its line, and how long a forwarder
    // keeps trying to hand its link over. Shorter only in tests.
    void setClientTimeout(std::chrono::milliseconds timeout) { m_clientTimeout = timeout; }

    // Becomes the instance or forwards `url`, with the activation token that
    // lets the running one come forward (empty: none), to the running one. The
    // outcome arrives as one of the signals below, from the event loop.
    void start(const std::optional<QUrl>& url, const QByteArray& activationToken = {});

    // This process is the instance (possibly unable to listen).
    bool isPrimary() const { return m_primary; }
    bool isListening() const { return m_server != nullptr; }
    QString socketPath() const;

    // The request a message line carries, or nothing when the line is not one.
    struct Request {
        std::optional<QUrl> url;
        QByteArray activationToken; // empty: none
    };
    static std::optional<Request> parseMessage(const QByteArray& line);
    // A token that is empty, too long or not printable ASCII is left out, and
    // so is one that would take the line past `maxMessageBytes`.
    static QByteArray message(const std::optional<QUrl>& url, const QByteArray& activationToken = {});

Q_SIGNALS:
    // This process is the instance; received() follows for each later start.
    void becamePrimary();
    void received(const std::optional<QUrl>& url, const QByteArray& activationToken);
    // The running instance took the URL: this process can end.
    void forwarded();
    // Neither: another process holds the lock but did not take the link in
    // time, however often it was asked.
    void failed(const QString& reason);

private:
    void listen();
    void tryForward();
    void retryForward(const QString& reason);
    void onConnection();
    void serve(QLocalSocket* socket);

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QByteArray m_outgoing;
    bool m_primary = false;
    std::chrono::milliseconds m_clientTimeout = defaultClientTimeout;
    QTimer* m_forwardDeadline = nullptr;
    QPointer<QLocalSocket> m_attempt;
    QString m_lastFailure;
    // The peers being served, oldest first.
    std::deque<QLocalSocket*> m_clients;
};
