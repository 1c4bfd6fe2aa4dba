/*
 * Turns one command line into one HTTPS request to the agent API and prints the answer. callFor()
 * maps the words to a method, a path and a JSON body; runAgentCommand() then finds the token, the
 * address and the CA, sends the request and runs the application's event loop until the reply has
 * finished. Wrong words, an unreadable token or a missing address end the run before anything is
 * sent. A QCoreApplication must exist, and its loop must not be running yet.
 */
#include "AgentCommand.h"

#include "Cli.h"
#include "Tokens.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <cstdio>
#include <memory>

namespace seatserver {
namespace {

// One request, ready to send. The path starts with a slash, because it is put straight behind the
// host and port; the body is left out for a GET.
struct Call {
    QByteArray method;
    QString path; // encoded
    QJsonObject body;
};

// Keeps a value inside one path segment by encoding its separators: "a/b c" becomes "a%2Fb%20c".
// The encoded form is plain ASCII, so reading it as Latin-1 loses nothing.
QString segment(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

std::expected<Call, QString> callFor(const QStringList& words) {
    // Without any words this is an empty string, which matches no verb and ends in the unknown
    // command error.
    const QString verb = words.value(0);
    // The count includes the verb: "say SESSION TEXT" needs 3 words. A text with spaces must reach
    // this point as one word, since "say s1 hello there" makes 4 and gets the usage message.
    const auto need = [&](qsizetype n, const char* usage) -> std::expected<void, QString> {
        if (words.size() != n)
            return std::unexpected(
                QStringLiteral("usage: seat8426-server agent %1").arg(QLatin1String(usage)));
        return {};
    };
    if (verb == QStringLiteral("sessions")) {
        if (auto ok = need(1, "sessions"); !ok)
            return std::unexpected(ok.error());
        return Call{"GET", QStringLiteral("/v1/agent/sessions"), {}};
    }
    if (verb == QStringLiteral("seats")) {
        if (auto ok = need(1, "seats"); !ok)
            return std::unexpected(ok.error());
        return Call{"GET", QStringLiteral("/v1/agent/seats"), {}};
    }
    if (verb == QStringLiteral("messages")) {
        if (auto ok = need(2, "messages SESSION"); !ok)
            return std::unexpected(ok.error());
        return Call{"GET", QStringLiteral("/v1/agent/sessions/%1/messages").arg(segment(words[1])), {}};
    }
    if (verb == QStringLiteral("say")) {
        if (auto ok = need(3, "say SESSION TEXT"); !ok)
            return std::unexpected(ok.error());
        return Call{"POST",
                    QStringLiteral("/v1/agent/sessions/%1/messages").arg(segment(words[1])),
                    {{QStringLiteral("text"), words[2]}}};
    }
    if (verb == QStringLiteral("attach")) {
        if (auto ok = need(4, "attach SESSION NAME URL"); !ok)
            return std::unexpected(ok.error());
        return Call{"POST",
                    QStringLiteral("/v1/agent/sessions/%1/messages").arg(segment(words[1])),
                    {{QStringLiteral("file_name"), words[2]}, {QStringLiteral("file_url"), words[3]}}};
    }
    if (verb == QStringLiteral("close")) {
        if (auto ok = need(2, "close SESSION"); !ok)
            return std::unexpected(ok.error());
        return Call{"POST", QStringLiteral("/v1/agent/sessions/%1/close").arg(segment(words[1])), {}};
    }
    if (verb == QStringLiteral("broadcast")) {
        if (auto ok = need(2, "broadcast TEXT"); !ok)
            return std::unexpected(ok.error());
        return Call{"POST", QStringLiteral("/v1/agent/broadcast"), {{QStringLiteral("text"), words[1]}}};
    }
    if (verb == QStringLiteral("duty")) {
        if (words.size() != 3 || (words[2] != QStringLiteral("on") && words[2] != QStringLiteral("off")))
            return std::unexpected(QStringLiteral("usage: seat8426-server agent duty SEAT on|off"));
        // The API stores the opposite sense of the word typed: "on" sends off_duty false, "off"
        // sends true.
        return Call{"POST",
                    QStringLiteral("/v1/agent/seats/%1/duty").arg(segment(words[1])),
                    {{QStringLiteral("off_duty"), words[2] == QStringLiteral("off")}}};
    }
    return std::unexpected(
        QStringLiteral("unknown agent command \"%1\"; see seat8426-server agent --help").arg(verb));
}

// Reads one text from server.json in the data directory. A missing file, broken JSON, an absent
// key and a value that is not a text all give an empty string, which the caller treats as not
// known.
QString endpointValue(const QString& dataDir, const char* key) {
    QFile file(QDir(dataDir).filePath(QStringLiteral("server.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(key)).toString();
}

int fail(const QString& message) {
    std::fprintf(stderr, "seat8426-server agent: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int runAgentCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Acts as the agent on a running seat8426-server.\n\n"
                       "Commands:\n"
                       "  sessions                  list sessions\n"
                       "  seats                     list seats\n"
                       "  messages SESSION          list a session's messages\n"
                       "  say SESSION TEXT          post a text message\n"
                       "  attach SESSION NAME URL   post an attachment\n"
                       "  close SESSION             end a session\n"
                       "  broadcast TEXT            post TEXT to every open session\n"
                       "  duty SEAT on|off          put a seat on or off duty"));
    parser.addHelpOption();
    const QCommandLineOption data(
        QStringLiteral("data"),
        QStringLiteral("The server's data directory (default %1).").arg(defaultDataDir()),
        QStringLiteral("DIR"), defaultDataDir());
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("HOST:PORT of the server (default: the one recorded in the data directory)."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption caFile(
        QStringLiteral("ca-file"),
        QStringLiteral("CA to trust (default: the data directory's development CA)."), QStringLiteral("PEM"));
    parser.addOptions({data, server, caFile});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("One of the commands above, with its arguments."));
    // The first element is taken as the program name. --help and unknown options end the process
    // inside this call. A message text that begins with a dash needs "--" before it, or it is read
    // as an option.
    parser.process(arguments);

    // Checked before the token is read, so a usage mistake is reported even when the data
    // directory does not exist.
    const auto call = callFor(parser.positionalArguments());
    if (!call)
        return fail(call.error());
    const QString dataDir = parser.value(data);
    // Needed even when --server and --ca-file are both given: the token has no option of its own.
    const auto token = readAgentToken(QDir(dataDir).filePath(QStringLiteral("agent-token")));
    if (!token)
        return fail(token.error() + QStringLiteral(" (has the server been started with this --data?)"));
    const QString hostPort =
        parser.isSet(server) ? parser.value(server) : endpointValue(dataDir, "host_port");
    const QString ca = parser.isSet(caFile) ? parser.value(caFile) : endpointValue(dataDir, "ca_file");
    if (hostPort.isEmpty())
        return fail(QStringLiteral("no server address; give --server HOST:PORT"));

    // Both markers are filled in one pass, so a sequence such as %20 in the encoded path is not
    // mistaken for a marker.
    QNetworkRequest request(QUrl(QStringLiteral("https://%1%2").arg(hostPort, call->path)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Adds to the default CAs instead of replacing them. This has to come before
    // setSslConfiguration(), which gives the request the configuration as it is at that moment.
    if (!ca.isEmpty())
        tls.addCaCertificates(QSslCertificate::fromPath(ca));
    request.setSslConfiguration(tls);
    request.setRawHeader("Authorization", "Bearer " + token->toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkAccessManager network;
    // A GET has no body. A POST without fields, such as close, still sends an empty JSON object.
    const QByteArray body =
        call->method == "GET" ? QByteArray() : QJsonDocument(call->body).toJson(QJsonDocument::Compact);
    // Declared after the network manager so that it is destroyed first. The manager is the reply's
    // parent and would otherwise delete it before the unique_ptr does.
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, call->method, body));
    // finished also follows a failed request, so the loop ends in either case.
    QObject::connect(reply.get(), &QNetworkReply::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    QCoreApplication::exec();

    // The attribute is missing when no HTTP answer arrived, as with a refused connection, and
    // toInt() then gives 0. A 404 has a status, so its body is printed below instead of a network
    // error.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    if (status == 0)
        return fail(reply->errorString());
    const QJsonDocument json = QJsonDocument::fromJson(answer);
    // JSON is printed indented, other answers without reformatting. Error answers go to stderr, so
    // that a script reading stdout sees only successful results.
    std::fprintf(status < 300 ? stdout : stderr, "%s",
                 json.isNull() ? answer.constData() : json.toJson().constData());
    return status < 300 ? 0 : 1;
}

} // namespace seatserver
