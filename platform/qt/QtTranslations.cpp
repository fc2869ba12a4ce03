// Qt's translations of its own texts, loaded once at start-up.
#include "platform/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator *installQtTranslations(const QLocale &locale)
{
    // The application object owns it from here, and keeps it for the life of the program.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // qtbase holds every text of Qt Widgets and Qt Gui; the catalogue "qt" would load modules not used here.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}
