#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdio>
#include <optional>
#include <service/Config.h>
#include <variant>

// What a start of seat8426 was asked to do.
struct LaunchSettings {
    // The service host and CA file from the flags, the environment and the
    // settings, each checked: the host to be one, the CA file to hold a certificate.
    ChatAPI::Configuration configuration;
    // --save-ca-file: this start only stores the file (absolute; empty: forget it) in the settings.
    std::optional<QString> saveCaFile;
    std::optional<QUrl> url;   // a seat link
    bool notifications = true; // false: --no-notifications
    bool verbose = false;      // --verbose: the seat8426.* log categories on

    // The scripted demo run (hidden options, see DemoDriver).
    std::optional<QString> demoSend;
    QString screenshotPath;
    bool exitAfterReply = false;
};

// The start ends here: help, version or a bad argument.
struct CommandLineExit {
    int status = 0;
    QString text; // for stdout when status is 0, else for stderr
};

// The longest URL a start accepts (and can hand over to the running instance).
constexpr qsizetype maxUrlBytes = 4000;

// `arguments` starts with the program name. Needs no application object, so
// --help works without a display.
std::variant<LaunchSettings, CommandLineExit> parseCommandLine(const QStringList& arguments);

QString helpText();
QString versionText();

// Writes `text` to `stream` at once, in the locale's encoding.
void print(std::FILE* stream, const QString& text);
