// The window's translations: its own texts and the toolkit's, for the
// language of the system locale.
#ifndef KALVIX_TRANSLATIONS_H
#define KALVIX_TRANSLATIONS_H

class QCoreApplication;

// Installs translators for the system locale's languages: the updater's own
// compiled-in texts (":/i18n/kalvix-updater_LANG.qm") and the toolkit's base
// translations from its translations folder. Where none matches, nothing is
// installed and the texts stay English. Returns whether the updater's own
// translation was installed.
bool installTranslations(QCoreApplication& application);

#endif
