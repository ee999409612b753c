#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

// The folders harvane's .qm files are looked for in: beside the program (a
// build tree), then the installed share/harvane/translations.
QStringList translation_folders();
// Loads harvane's translation for `locale` and Qt's own (its dialogs'
// buttons) and installs them in the application. False when harvane has no
// translation for the locale (English is then shown).
bool install_translations(const QLocale& locale, const QStringList& folders);
