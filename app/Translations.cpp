/*
 * Loads two catalogues for the system locale, the toolkit's first, and reports only on the second.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installTranslations(QCoreApplication& application)
{
    const QLocale locale = QLocale::system();

    // Parented to the application: they live as long as it does.
    auto* toolkit = new QTranslator(&application);
    if (toolkit->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(toolkit);
    else
        delete toolkit;

    // Qt searches the translator installed last first, so the updater's own texts win over the
    // toolkit's.
    auto* updater = new QTranslator(&application);
    // For de_AT, load tries kalvix-updater_de_AT before kalvix-updater_de.
    if (updater->load(locale, QStringLiteral("kalvix-updater"), QStringLiteral("_"),
                      QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(updater);
        return true;
    }
    delete updater;
    return false;
}
