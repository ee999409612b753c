/*
 * Finds and installs the Qt and harvane translators, both owned by the application object, which
 * must therefore exist before either function is called.
 */
#include "front_end/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QStringList translation_folders() {
    QString program = QCoreApplication::applicationDirPath();
    return {program + QStringLiteral("/translations"),
            QDir::cleanPath(program + QStringLiteral("/../share/harvane/translations"))};
}

bool install_translations(const QLocale& locale, const QStringList& folders) {
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    // Installed after Qt's, this translator is searched first, as Qt asks the newest one first.
    auto* own = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : folders) {
        // "harvane_de_DE.qm", then "harvane_de.qm", for each UI language.
        if (own->load(locale, QStringLiteral("harvane"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(own);
            // The first folder with a match wins, so the order of folders sets their priority.
            return true;
        }
    }
    delete own;
    return false;
}
