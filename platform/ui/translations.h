#pragma once
// Qt's own texts (standard buttons, the file dialog) in the application's
// language, from the translations installed with Qt.

#include <QString>

class QLocale;
class QTranslator;

namespace platform::ui {

// Loads Qt's base translations for `locale` from `folder` (empty: the folder
// Qt was installed with) and installs them in the application. Returns the
// translator, owned by the application (deleting it uninstalls it), or null
// when no translation for the locale is there; Qt's English texts stay then.
// REQUIRES: a QCoreApplication exists.
QTranslator* InstallQtTranslations(const QLocale& locale, const QString& folder = QString());

}  // namespace platform::ui
