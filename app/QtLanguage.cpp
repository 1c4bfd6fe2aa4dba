#include "QtLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// The catalogue `name` from `directory`, installed; false when missing.
bool install(QCoreApplication& app, const QString& name, const QString& directory) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(name, directory) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

} // namespace

Language languageFor(const QStringList& uiLanguages) {
    for (const QString& tag : uiLanguages) {
        // "en", "en-US", "en_GB.UTF-8": the language is the part before any
        // region or encoding.
        const QString language = tag.section(u'-', 0, 0).section(u'_', 0, 0).section(u'.', 0, 0).toLower();
        if (language == QStringLiteral("en"))
            return Language::English;
        if (language == QStringLiteral("zh"))
            return Language::Chinese;
    }
    return Language::Chinese;
}

bool installLanguage(QCoreApplication& app, Language language) {
    if (language == Language::English)
        // Qt's own texts are English already.
        return install(app, QStringLiteral("seat8426_en"), QStringLiteral(":/i18n"));
    return install(app, QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
