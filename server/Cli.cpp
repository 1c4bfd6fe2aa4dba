/*
 * Runs the server from the command line: it raises the descriptor limit, turns the options into a
 * Config, starts the Server, prints where it listens and keeps its files, and stays in the event
 * loop until something quits it. Options are checked in full before the Server starts. SIGINT and
 * SIGTERM reach the loop through a socket pair, since a signal handler must not call Qt. Wrong
 * values end with exit code 2, a failed start with 1.
 */
#include "Cli.h"

#include "Server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace seatserver {
namespace {

// The handler writes to [1] and the notifier watches [0]. It is global because a signal handler
// gets no argument but the signal's number.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // write() is among the few calls allowed in a signal handler. The byte's value does not
    // matter: its arrival wakes the notifier.
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
}

// Quits the event loop on SIGINT/SIGTERM, so the database closes cleanly.
void quitOnSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    // The handlers go in last, once the pair exists and is watched.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Output to a pipe or a file is buffered in blocks, so without the flush a program reading it
    // would wait for these lines.
    std::fflush(stdout);
}

// A path as one word for a POSIX shell.
QString shellQuoted(const QString& text) {
    // Text made only of these characters means nothing special to the shell and stays as it is. An
    // empty text does not match and becomes ''.
    const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./@%+=:,-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes them, adds an escaped
    // quote and opens them again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// A count option's value: a number, 0 or more.
std::expected<int, QString> countOf(const QCommandLineParser& parser, const QCommandLineOption& option) {
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    // toInt() gives 0 for text that is no number, and 0 is a valid count, so only ok tells the two
    // apart.
    if (!ok || value < 0)
        return std::unexpected(
            QStringLiteral("--%1 needs a number, 0 or more").arg(option.names().constFirst()));
    return value;
}

} // namespace

// Takes HOST, HOST:PORT, [IPV6] or [IPV6]:PORT. A text with several colons and no brackets, such
// as ::1, is all host.
std::expected<std::pair<QHostAddress, quint16>, QString> parseListen(const QString& text) {
    QString host = text;
    QString port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0 || (close + 1 < text.size() && text.at(close + 1) != u':'))
            return std::unexpected(QStringLiteral("bad listen address \"%1\"").arg(text));
        host = text.mid(1, close - 1);
        // In [::1]:9000 the bracket closes at index 4, so the host is the 3 characters from 1 and
        // the port starts at 6. For [::1] alone, mid() starts past the end and gives an empty
        // port.
        port = text.mid(close + 2);
    } else if (text.count(u':') == 1) {
        host = text.section(u':', 0, 0);
        port = text.section(u':', 1);
    }
    bool ok = true;
    // An empty port means 8426, and ok then keeps its initial true. Port 0 is accepted.
    const uint number = port.isEmpty() ? 8426 : port.toUInt(&ok);
    // Without the upper bound the cast to quint16 would wrap, turning 65536 into 0.
    if (!ok || number > 65535)
        return std::unexpected(QStringLiteral("bad port in \"%1\"").arg(text));
    QHostAddress address;
    // setAddress() reads only numeric addresses and looks up no names, so localhost is the one
    // name that works.
    if (host == QStringLiteral("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return std::unexpected(QStringLiteral("bad listen address \"%1\" (give an IP address)").arg(text));
    return std::pair{address, quint16(number)};
}

QString defaultDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/seat8426-server");
}

int runServer(const QStringList& arguments) {
    // Every visitor holds a socket and a connection or two: allow as many as the system does.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        // A process may raise its soft limit up to the hard one without special rights. The limit
        // is read again below, so the warning goes by what is really in force.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096)
        std::fprintf(stderr,
                     "seat8426-server: only %llu file descriptors (hard limit): connections are capped below "
                     "that; raise it (ulimit -Hn) for a thousand visitors\n",
                     static_cast<unsigned long long>(files.rlim_cur));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local stand-in for the seat8426 customer-service back end (HTTPS and WSS on one port).\n"
        "Agent commands: seat8426-server agent --help"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port (default 127.0.0.1:8426)."),
                                    QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8426"));
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("Data directory (default %1).").arg(defaultDataDir()),
                                  QStringLiteral("DIR"), defaultDataDir());
    const QCommandLineOption cert(QStringLiteral("cert"),
                                  QStringLiteral("Server certificate (PEM); needs --key."),
                                  QStringLiteral("PEM"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Private key of --cert (PEM)."),
                                 QStringLiteral("PEM"));
    const QCommandLineOption seats(
        QStringLiteral("seats"),
        QStringLiteral("Seats file: JSON list of {code, name, off_duty, off_duty_message}."),
        QStringLiteral("FILE"));
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Demo seats: \"demo\" (agent 小王 answers) and \"night\" (off duty)."));
    const QCommandLineOption ping(QStringLiteral("ping-interval"),
                                  QStringLiteral("WebSocket ping interval in ms (default 25000)."),
                                  QStringLiteral("MS"), QStringLiteral("25000"));
    const QCommandLineOption starts(
        QStringLiteral("session-starts-per-minute"),
        QStringLiteral(
            "Session starts allowed per client address and minute, after a burst of %1 (default %2; 0: "
            "no limit, e.g. for load tests).")
            .arg(Limits{}.sessionStartBurst)
            .arg(Limits{}.sessionStartsPerMinute),
        QStringLiteral("N"), QString::number(Limits{}.sessionStartsPerMinute));
    const QCommandLineOption sends(
        QStringLiteral("sends-per-minute"),
        QStringLiteral("Visitor sends allowed per session and minute, after a burst of %1 (default %2); "
                       "a client address may send %3 at once, then %4 per minute, over all its sessions. "
                       "0: neither limit, e.g. for load tests.")
            .arg(Limits{}.sendBurst)
            .arg(Limits{}.sendsPerMinute)
            .arg(Limits{}.addressSendBurst)
            .arg(Limits{}.addressSendsPerMinute),
        QStringLiteral("N"), QString::number(Limits{}.sendsPerMinute));
    const QCommandLineOption perAddress(
        QStringLiteral("connections-per-address"),
        QStringLiteral("Open connections allowed per client address (default %1; 0: no limit, e.g. for load "
                       "tests from one address).")
            .arg(Limits{}.maxConnectionsPerAddress),
        QStringLiteral("N"), QString::number(Limits{}.maxConnectionsPerAddress));
    parser.addOptions({listen, data, cert, key, seats, demo, ping, starts, sends, perAddress});
    // process() ends the program itself for --help, --version and options it does not know, so
    // what follows sees only known ones.
    parser.process(arguments);

    Config config;
    const auto endpoint = parseListen(parser.value(listen));
    if (!endpoint) {
        std::fprintf(stderr, "seat8426-server: %s\n", qPrintable(endpoint.error()));
        return 2;
    }
    std::tie(config.address, config.port) = *endpoint;
    config.dataDir = parser.value(data);
    config.certPath = parser.value(cert);
    config.keyPath = parser.value(key);
    config.seatsFile = parser.value(seats);
    config.demo = parser.isSet(demo);
    bool pingOk = false;
    config.pingInterval = std::chrono::milliseconds(parser.value(ping).toInt(&pingOk));
    // A value that is no number and one that is too small get the same message.
    if (!pingOk || config.pingInterval.count() < 100) {
        std::fprintf(stderr, "seat8426-server: --ping-interval needs at least 100 ms\n");
        return 2;
    }

    const auto startsPerMinute = countOf(parser, starts);
    const auto sendsPerMinute = countOf(parser, sends);
    const auto connectionsPerAddress = countOf(parser, perAddress);
    // All three are checked before any is dereferenced; the first bad one is reported.
    for (const auto* count : {&startsPerMinute, &sendsPerMinute, &connectionsPerAddress})
        if (!*count) {
            std::fprintf(stderr, "seat8426-server: %s\n", qPrintable(count->error()));
            return 2;
        }
    config.limits.sessionStartsPerMinute = *startsPerMinute;
    config.limits.sendsPerMinute = *sendsPerMinute;
    // The limit per address would still hold back such a test, so 0 lifts both. Any other value
    // leaves the address limit at its default.
    if (*sendsPerMinute == 0) // a load test, whose visitors all come from one address
        config.limits.addressSendsPerMinute = 0;
    config.limits.maxConnectionsPerAddress = *connectionsPerAddress;

    auto server = Server::start(config);
    if (!server) {
        std::fprintf(stderr, "seat8426-server: %s\n", qPrintable(server.error()));
        return 1;
    }
    // Until here a signal ends the process in the default way. One that comes between this and
    // exec() is not lost: its byte waits in the socket until the loop reads it.
    quitOnSignals();
    say(QStringLiteral("seat8426-server %1 listening on https://%2 (wss://%2/v1/ws/visitor)")
            .arg(QCoreApplication::applicationVersion(), (*server)->hostPort()));
    // An empty path means that there is no CA file to tell of, so both hints are left out.
    if (const QString ca = (*server)->caCertPath(); !ca.isEmpty()) {
        say(QStringLiteral("CA certificate: %1  (client: --ca-file %1)").arg(ca));
        say(QStringLiteral("to trust it in every seat8426 start, links from a browser too, run once: "
                           "seat8426 --save-ca-file %1")
                .arg(shellQuoted(ca)));
    }
    say(QStringLiteral("data directory: %1").arg((*server)->dataDir()));
    say(QStringLiteral("agent token file: %1 (mode 0600)").arg((*server)->agentTokenPath()));
    for (const SeatConfig& seat : (*server)->seats())
        say(QStringLiteral("seat %1: %2%3")
                .arg(seat.code, seat.name, seat.offDuty ? QStringLiteral(" (off duty)") : QString()));
    // The local variable server owns the running server, so it lives through the loop and goes
    // when this function returns.
    const int code = QCoreApplication::exec();
    say(QStringLiteral("seat8426-server stopped"));
    return code;
}

} // namespace seatserver
