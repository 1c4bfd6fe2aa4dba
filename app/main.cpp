#include "Application.h"
#include "CommandLine.h"

#include <service/Config.h>
#include <service/Preferences.h>

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// --save-ca-file: stores the file in the settings (empty: forgets it), and nothing more.
int saveCaFile(const QString& path) {
    // Before anything writes them: the settings hold the device fingerprint.
    ChatAPI::makePreferencesPrivate();
    QSettings stored = ChatAPI::preferences();
    ChatAPI::storeCaFile(stored, path);
    print(stdout, path.isEmpty()
                      ? QStringLiteral("seat8426: no CA file in the settings any more\n")
                      : QStringLiteral("seat8426: every start now also trusts the CAs in %1 (setting %2)\n")
                            .arg(path, ChatAPI::caFileKey()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Arguments first, so that --help and a bad argument need no display.
    auto parsed = parseCommandLine(argumentsOf(argc, argv));
    if (const auto* exit = std::get_if<CommandLineExit>(&parsed)) {
        print(exit->status == 0 ? stdout : stderr, exit->text);
        return exit->status;
    }
    LaunchSettings settings = std::get<LaunchSettings>(std::move(parsed));
    if (settings.saveCaFile)
        return saveCaFile(*settings.saveCaFile);
    Application app(argc, argv, std::move(settings));
    return app.run();
}
