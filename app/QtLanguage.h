#pragma once

#include <QStringList>

class QCoreApplication;

// The language the client speaks: Chinese, its texts' own, or English from
// its catalogue.
enum class Language { Chinese, English };

// English when an English language comes before any Chinese one in the
// visitor's UI languages (QLocale::uiLanguages(), most wanted first);
// Chinese otherwise, the C and POSIX locales included.
Language languageFor(const QStringList& uiLanguages);

// Installs the client's catalogue for `language` (none for Chinese, the
// source) and Qt's own texts (context menus, transport errors) in the same
// language, from the system's Qt translations. False when a catalogue is
// missing: those texts then stay in their source language.
bool installLanguage(QCoreApplication& app, Language language);
