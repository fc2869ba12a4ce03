// Qt's own texts (the standard buttons of the boxes, the folder dialog) in the language of the platform.
#pragma once

class QLocale;
class QTranslator;

// Installs Qt's translation of its own texts for `locale` (QLocale::system() at start-up), from Qt's
// translations folder, where Debian's qt6-translations-l10n puts them; the program's own texts stay as they
// are. Where there is none for the locale's languages (English, C, or the package missing) Qt keeps its
// English texts. Returns the translator installed, owned by the application object, or null. Needs the
// application object.
QTranslator *installQtTranslations(const QLocale &locale);
