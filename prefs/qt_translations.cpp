#include "prefs/qt_translations.h"

#include "prefs/app_paths.h"
#include "prefs/locale_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

bool install_qt_translations(const QString& code) {
    // Owned by the application object, so it goes with it; a later call replaces it.
    static QPointer<QTranslator> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    if (code == QLatin1String("en"))
        return true; // Qt's texts are English already
    // QTranslator tries qtbase_pt_BR, qtbase_pt, ... from the locale's UI languages.
    const QLocale locale = language_locale(code);
    const QStringList folders = {QDir(executable_dir()).filePath(QStringLiteral("translations")),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(app);
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            installed = translator;
            return true;
        }
        delete translator;
    }
    return false;
}
