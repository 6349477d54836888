#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

namespace ui {
// Which of Qt's own translations the standard dialogs (pickers, message boxes, context menus) get:
// every caption of the program is Simplified Chinese, so they speak it too, unless the system asks
// for another Chinese (Traditional: zh_TW, zh_HK) that Qt has a translation for.
QLocale dialogLocale(const QLocale& system, const QString& translationsFolder);

// Installs Qt's translations for dialogLocale(QLocale::system()) from Qt's translations folder (on
// Debian the package qt6-translations-l10n). False when none could be read: the dialogs then stay in
// English. UI thread, after the application object exists; a second call does nothing.
bool loadQtTranslations(QCoreApplication& app);
}  // namespace ui
