/*
 * Listens for TLS connections and turns each accepted socket into an HTTP session. listen()
 * prepares the TLS context and the port, queues the first accept and only then starts the I/O
 * threads. From there accept() hands each socket to admit(), which enters it in the connection
 * table and runs its session if the table takes it. Sessions work on strands of one shared
 * io_context, which the destructor stops before joining the threads.
 */
#include "Wire.h"

#include "WireSessions.h"

#include <QtDebug>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace seatserver {
namespace {

// I/O, TLS and parsing for every connection; the store has a thread of its own.
constexpr int ioThreads = 2;

// Descriptors bound the connections too: running out of them is what stops accept().
int connectionCap(const Limits& limits) {
    int cap = limits.maxConnections;
    // With a soft limit of 1024 and 64 descriptors reserved, at most 960 connections are allowed,
    // or fewer if maxConnections is lower. A limit of 70 would leave 6, which is raised to 16.
    // std::clamp needs maxConnections to be at least 16.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        cap = int(std::clamp<qint64>(qint64(files.rlim_cur) - limits.reservedDescriptors, 16, cap));
    return cap;
}

QString sslText(const beast::error_code& ec) {
    return QString::fromStdString(ec.message());
}

} // namespace

// The order of the members matters. io comes after table, context and tls, so handlers still
// queued in it are destroyed while those exist; the acceptor and timer come after io, which they
// use. `limits` is a reference, so the caller's object must outlive this one.
struct Wire::Impl {
    Impl(const Limits& givenLimits, WireOwner& owner)
        : limits(givenLimits)
        , table(connectionCap(givenLimits), givenLimits.maxConnectionsPerAddress,
                std::size_t(givenLimits.maxBodyBytesHeld))
        , context{givenLimits, table, owner} {}

    void accept();
    void admit(tcp::socket socket);
    void run();

    const Limits& limits;
    ConnectionTable table;
    WireContext context;
    net::ssl::context tls{net::ssl::context::tls_server};
    net::io_context io{ioThreads};
    // Keeps io.run() from returning when nothing is pending.
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    tcp::acceptor acceptor{net::make_strand(io)};
    // Shares the acceptor's strand, so a retry and an accept handler never run at once on two
    // threads.
    net::steady_timer retry{acceptor.get_executor()};
    std::vector<std::thread> threads;
};

void Wire::Impl::accept() {
    // The new socket gets a strand of its own, which keeps its handlers from overlapping while
    // other connections proceed on the other thread.
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted)
            return;
        if (ec) {
            // E.g. no descriptor left: accepting resumes after a pause.
            retry.expires_after(limits.acceptRetryDelay);
            retry.async_wait([this](beast::error_code waited) {
                if (!waited)
                    accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void Wire::Impl::admit(tcp::socket socket) {
    beast::error_code ec;
    // Fails when the peer has already gone; returning then closes the socket.
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return;
    // An answer leaves in several writes; without this the later ones wait
    // for the client's delayed acknowledgement, about 40 ms.
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<HttpSession>(std::move(socket), tls, context, peer);
    // The table's callback holds the session weakly, so being listed doesn't keep a finished
    // session alive. Eviction is posted to the session's own executor because the callback may be
    // called from another connection's thread.
    const std::uint64_t id =
        table.admit(peer.address().to_string(), [weak = std::weak_ptr<HttpSession>(session)] {
            if (const auto held = weak.lock())
                net::post(held->executor(), [held] { held->evict(); });
        });
    // An id of 0 means the table refused the connection: the session is never run and the
    // reference held here goes on return.
    if (id != 0)
        session->run(id);
}

void Wire::Impl::run() {
    // A handler that throws must not take the thread, and the server, down.
    for (;;) {
        try {
            // Returns normally once io is stopped; after an exception it may be called again
            // without a restart.
            io.run();
            return;
        } catch (const std::exception& error) {
            qWarning("seat8426-server: a connection failed: %s", error.what());
        }
    }
}

Wire::Wire(const Limits& limits, WireOwner& owner)
    : d(std::make_unique<Impl>(limits, owner)) {}

// The threads use Impl's members, so they must have ended before it is destroyed. If listen()
// failed, there are none to join.
Wire::~Wire() {
    d->io.stop();
    for (std::thread& thread : d->threads)
        thread.join();
}

std::expected<quint16, QString> Wire::listen(const QHostAddress& address, quint16 port,
                                             const QString& certPath, const QString& keyPath) {
    net::ssl::context& tls = d->tls;
    tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                    net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                    net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    SSL_CTX* native = tls.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    // TLS 1.2: only suites that authenticate what they encrypt (AEAD), with
    // forward secrecy. TLS 1.3 suites are all AEAD.
    SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20");
    // An idle connection gives its read and write buffers back.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    beast::error_code ec;
    tls.use_certificate_chain_file(certPath.toStdString(), ec);
    if (ec)
        return std::unexpected(QStringLiteral("no PEM certificate in %1: %2").arg(certPath, sslText(ec)));
    tls.use_private_key_file(keyPath.toStdString(), net::ssl::context::pem, ec);
    if (ec)
        return std::unexpected(QStringLiteral("no private key in %1: %2").arg(keyPath, sslText(ec)));
    if (SSL_CTX_check_private_key(native) != 1)
        return std::unexpected(
            QStringLiteral("the key %1 does not match the certificate %2").arg(keyPath, certPath));

    const auto ip = net::ip::make_address(address.toString().toStdString(), ec);
    if (ec)
        return std::unexpected(QStringLiteral("bad listen address %1").arg(address.toString()));
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor& acceptor = d->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Must precede bind() to have effect: it lets a restarted server take the port while old
    // connections linger in TIME_WAIT. Each step runs only if the last succeeded, so `ec` keeps
    // the first error.
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(d->limits.listenBacklog, ec);
    if (ec)
        return std::unexpected(QStringLiteral("cannot listen on %1 port %2: %3")
                                   .arg(address.toString())
                                   .arg(port)
                                   .arg(QString::fromStdString(ec.message())));
    // Read back from the socket because port 0 lets the system choose one.
    const quint16 bound = acceptor.local_endpoint().port();
    d->accept();
    for (int i = 0; i < ioThreads; ++i)
        d->threads.emplace_back([impl = d.get()] { impl->run(); });
    return bound;
}

int Wire::connectionCount() const {
    return d->table.size();
}

} // namespace seatserver
