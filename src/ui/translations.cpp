#include "ui/translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {
namespace {
const QString kCatalog = QStringLiteral("qtbase");
const QString kTranslatorName = QStringLiteral("Qt的中文翻译");

bool hasCatalog(const QString& folder, const QLocale& locale) {
    return QFileInfo::exists(folder + QLatin1Char('/') + kCatalog + QLatin1Char('_') + locale.name() +
                             QStringLiteral(".qm"));
}
}  // namespace

QLocale dialogLocale(const QLocale& system, const QString& translationsFolder) {
    if (system.language() == QLocale::Chinese && system.script() == QLocale::TraditionalHanScript) {
        if (hasCatalog(translationsFolder, system)) return system;
        const QLocale taiwan(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
        if (hasCatalog(translationsFolder, taiwan)) return taiwan;
    }
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
}

bool loadQtTranslations(QCoreApplication& app) {
    if (app.findChild<QTranslator*>(kTranslatorName, Qt::FindDirectChildrenOnly)) return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale locale = dialogLocale(QLocale::system(), folder);
    // The application's child: the dialogs look their texts up in it for as long as it runs.
    auto* translator = new QTranslator(&app);
    translator->setObjectName(kTranslatorName);
    if (!translator->load(locale, kCatalog, QStringLiteral("_"), folder)) {
        delete translator;
        return false;
    }
    // Only the words: numbers and dates stay the system's, the same in the window as in zelvor-cli.
    app.installTranslator(translator);
    return true;
}
}  // namespace ui
