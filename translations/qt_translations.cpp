#include "translations/qt_translations.h"

#include "prefs/app_paths.h"
#include "translations/locale_format.h"
#include "translations/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <cstring>

namespace {

// For a language Qt has no translation of: the standard buttons our boxes show, from our own
// catalogue, so a Hindi question is not answered with "Yes" and "No".
class CatalogueButtons : public QTranslator {
public:
    CatalogueButtons(const QString& code, QObject* parent) : QTranslator(parent), code_(code) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        static const struct {
            const char* source;
            const char* key;
        } BUTTONS[] = {{"OK", "btn_ok"}, {"Cancel", "btn_cancel"}, {"&Yes", "btn_yes"}, {"&No", "btn_no"}};
        if (!context || !source || std::strcmp(context, "QPlatformTheme") != 0)
            return {};
        for (const auto& b : BUTTONS)
            if (std::strcmp(source, b.source) == 0)
                return ::translate(code_, QString::fromLatin1(b.key));
        return {};
    }

private:
    QString code_;
};

} // namespace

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
    auto* fallback = new CatalogueButtons(code, app);
    QCoreApplication::installTranslator(fallback);
    installed = fallback;
    return false;
}
