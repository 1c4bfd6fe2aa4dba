/*
 * Turns the arguments of a start into either settings to run with or a status and text to exit
 * with. parseCommandLine first lets the parser split the arguments, then settles help, version and
 * --save-ca-file, and only then resolves the service host, CA file, URL and demo options. The
 * first problem found ends the parse through usageError, so one message is reported at a time. The
 * file and URL checks hand their problem back as text, and nothing here prints or exits by itself;
 * print is there for the caller.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <service/Config.h>
#include <service/Preferences.h>
#include <service/SeatLink.h>

#ifndef SEAT8426_VERSION
// Must be a string literal when the build defines it, since versionText joins it to its neighbours
// at compile time.
#define SEAT8426_VERSION "0.0.0"
#endif

namespace {

// Status 2 marks a bad argument, the value helpText documents; the message needs no newline of its
// own.
CommandLineExit usageError(const QString& message) {
    return {2, QStringLiteral("seat8426: ") + message +
                   QStringLiteral("\nTry 'seat8426 --help' for more information.\n")};
}

// Empty when the file holds at least one PEM certificate, else why not.
QString caFileProblem(const QString& path) {
    // The checks go from cheap to costly: open, compare the size, then read. The caller puts the
    // returned text into a usage error, so each one names the path.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read CA file '%1': %2").arg(path, file.errorString());
    // 8 MiB, or 8388608 bytes; a file of exactly that size still passes. The limit comes before
    // readAll, which would otherwise load a file of any size into memory.
    constexpr qint64 maxBytes = qint64{8} * 1024 * 1024;
    if (file.size() > maxBytes)
        return QStringLiteral("CA file '%1' is too large").arg(path);
    // Only a first look, without the TLS back end (there is no application yet);
    // ChatAPI::trustCaFile reads the certificates themselves.
    if (!file.readAll().contains("-----BEGIN CERTIFICATE-----"))
        return QStringLiteral("CA file '%1' holds no PEM certificate").arg(path);
    return {};
}

// Gives the parsed URL, or nullopt with the reason in `problem`, which stays untouched on success.
std::optional<QUrl> seatLink(const QString& text, QString& problem) {
    const QUrl url(text, QUrl::StrictMode);
    // The scheme is tested too because a relative reference is a valid QUrl: "example.com/x"
    // parses as a mere path and is refused here.
    if (!url.isValid() || url.scheme().isEmpty()) {
        problem = QStringLiteral("'%1' is not a URL").arg(text);
        return std::nullopt;
    }
    if (!ChatAPI::linkScheme(url)) {
        problem = QStringLiteral("'%1' is not a seat8426: or https: link").arg(text);
        return std::nullopt;
    }
    // Measured in encoded form, where a character can grow: an "é" in the query counts as the six
    // bytes of %C3%A9. Exactly 4000 bytes still pass.
    if (url.toEncoded().size() > maxUrlBytes) {
        problem = QStringLiteral("the URL is longer than %1 bytes").arg(maxUrlBytes);
        return std::nullopt;
    }
    return url;
}

} // namespace

// Written by hand, not generated by the parser, so a new option or default has to be entered here
// as well. The one placeholder, %1, takes the default host.
QString helpText() {
    return QStringLiteral("Usage: seat8426 [OPTIONS] [URL]\n"
                          "       seat8426 --save-ca-file PEM\n"
                          "Customer-service visitor chat client.\n"
                          "\n"
                          "Opens the conversation with the seat that URL names: a seat8426://open/CODE\n"
                          "link or an https://HOST/c/8426lun/?a=CODE link. When seat8426 is already\n"
                          "running for this user, the URL is handed to it and this start ends.\n"
                          "\n"
                          "Options:\n"
                          "  --service-host HOST[:PORT]  the service to talk to (default: the\n"
                          "                              SEAT8426_SERVICE_HOST environment variable,\n"
                          "                              the settings key seat8426.service_host, or\n"
                          "                              %1)\n"
                          "  --ca-file PEM               also trust the certificate authorities in PEM\n"
                          "                              (default: SEAT8426_CA_FILE, or the settings\n"
                          "                              key seat8426.ca_file); TLS stays verified\n"
                          "  --save-ca-file PEM          store PEM in the settings key seat8426.ca_file,\n"
                          "                              so that later starts trust it (those of links\n"
                          "                              from a browser too), and exit; '' forgets it\n"
                          "  --no-notifications          no desktop notifications for new messages\n"
                          "  --verbose                   log connection, sync, realtime, sending, routing\n"
                          "                              and instance events to stderr (never a token\n"
                          "                              or a message text)\n"
                          "  -h, --help                  show this help and exit\n"
                          "  -v, --version               show the version and exit\n"
                          "\n"
                          "Exit status: 0 on success, 1 when the running instance cannot be reached,\n"
                          "2 for a bad argument.\n"
                          "\n"
                          "Settings: ~/.config/seat8426/seat8426.conf. Manual: seat8426(1). A local\n"
                          "stand-in for the service, to try the app with: seat8426-server(1).\n")
        .arg(ChatAPI::defaultServiceHost());
}

// The single space matters: Application takes the version as what follows it, so "seat8426 0.0.0"
// gives "0.0.0".
QString versionText() {
    return QStringLiteral("seat8426 " SEAT8426_VERSION "\n");
}

// The order of the checks decides which answer wins. An unknown option is an error even beside
// --help, while --help wins over --version and over bad values of known options.
std::variant<LaunchSettings, CommandLineExit> parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption serviceHost(QStringLiteral("service-host"), QString(), QStringLiteral("host"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption saveCaFile(QStringLiteral("save-ca-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption noNotifications(QStringLiteral("no-notifications"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    // The scripted demo run of scripts/demo; not part of the help.
    QCommandLineOption demoSend(QStringLiteral("demo-send"), QString(), QStringLiteral("text"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QString(), QStringLiteral("file"));
    QCommandLineOption exitAfterReply(QStringLiteral("exit-after-reply"));
    for (QCommandLineOption* hidden : {&demoSend, &screenshot, &exitAfterReply})
        hidden->setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, serviceHost, caFile, saveCaFile, noNotifications, verbose, demoSend,
                       screenshot, exitAfterReply});

    // parse() only reports failure, whereas process() would print and exit by itself and wants an
    // application object.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help))
        return CommandLineExit{0, helpText()};
    if (parser.isSet(version))
        return CommandLineExit{0, versionText()};

    // value() would quietly take the last of several, so a repeated option is refused instead:
    // "--ca-file a --ca-file b" is an error.
    for (const QCommandLineOption* single : std::initializer_list<const QCommandLineOption*>{
             &serviceHost, &caFile, &saveCaFile, &demoSend, &screenshot})
        if (parser.values(*single).size() > 1)
            return usageError(QStringLiteral("--%1 given more than once").arg(single->names().constFirst()));

    LaunchSettings settings;
    // Returns before the environment and the stored settings are looked at, so a stored CA file
    // that no longer passes its check can still be replaced or forgotten.
    if (parser.isSet(saveCaFile)) {
        // optionNames() lists what was given, this option included, so a size above 1 means
        // another option came along.
        if (!parser.positionalArguments().isEmpty() || parser.optionNames().size() > 1)
            return usageError(QStringLiteral("--save-ca-file goes alone"));
        const QString path = parser.value(saveCaFile);
        if (!path.isEmpty()) {
            if (const QString problem = caFileProblem(path); !problem.isEmpty())
                return usageError(problem);
        }
        // Made absolute because a later start may run in another directory. An empty path skips
        // the file check and stays empty, which stands for forgetting the stored file.
        settings.saveCaFile = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
        return settings;
    }
    settings.notifications = !parser.isSet(noNotifications);
    settings.verbose = parser.isSet(verbose);
    // The environment and the settings are checked as strictly as the flags.
    const QSettings stored = ChatAPI::preferences();
    // Checked apart from the resolver so that the message can name the flag; an absent flag skips
    // this test.
    if (parser.isSet(serviceHost) && !ChatAPI::isValidServiceHost(parser.value(serviceHost)))
        return usageError(QStringLiteral("invalid --service-host '%1' (expected HOST or HOST:PORT)")
                              .arg(parser.value(serviceHost)));
    // The value is empty when the flag is absent. A refused host ends the start with the
    // resolver's own message.
    const auto host = ChatAPI::resolveServiceHost(parser.value(serviceHost), stored);
    if (!host)
        return usageError(host.error());
    settings.configuration.serviceHost = *host;

    // value() is empty both for an absent flag and for --ca-file '', so only isSet tells them
    // apart; without this test the second would reach resolveCaFile looking like the first.
    if (parser.isSet(caFile) && parser.value(caFile).isEmpty())
        return usageError(QStringLiteral("--ca-file needs a file name"));
    settings.configuration.caFile = ChatAPI::resolveCaFile(parser.value(caFile), stored);
    // An empty path means no extra CA file, and nothing is checked. A problem with a file not
    // given by flag is prefixed with its source, since the user did not type that path on this
    // command line.
    if (const ChatAPI::CaFile& chosen = settings.configuration.caFile; !chosen.path.isEmpty()) {
        if (const QString problem = caFileProblem(chosen.path); !problem.isEmpty())
            return usageError(parser.isSet(caFile) ? problem
                                                   : chosen.source + QStringLiteral(": ") + problem);
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return usageError(QStringLiteral("more than one URL given"));
    // Without a URL, settings.url stays unset and the start has no link to open.
    if (!positional.isEmpty()) {
        QString problem;
        settings.url = seatLink(positional.constFirst(), problem);
        if (!settings.url)
            return usageError(problem);
    }

    // Only the test trims: " hi " is accepted and kept with its spaces, while "  " is refused.
    if (parser.isSet(demoSend)) {
        settings.demoSend = parser.value(demoSend);
        if (settings.demoSend->trimmed().isEmpty())
            return usageError(QStringLiteral("--demo-send needs a text"));
    }
    settings.screenshotPath = parser.value(screenshot);
    settings.exitAfterReply = parser.isSet(exitAfterReply);
    // Comes last because it relies on demoSend having been filled in above.
    if (!settings.demoSend && (parser.isSet(screenshot) || settings.exitAfterReply))
        return usageError(QStringLiteral("--screenshot and --exit-after-reply need --demo-send"));
    return settings;
}

void print(std::FILE* stream, const QString& text) {
    // fputs stops at the first NUL character. The flush makes the text appear even if stdout is a
    // buffered pipe.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
