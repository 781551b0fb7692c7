/*
 * Installs Qt's qtbase translations for a locale, from the given folder or Qt's own, into the
 * running application, which then owns them.
 */
#include "platform/ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace platform::ui {

QTranslator* InstallQtTranslations(const QLocale& locale, const QString& folder) {
  const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), from)) return nullptr;
  // On either failure the unique_ptr deletes the translator, so nothing is left behind.
  if (!QCoreApplication::installTranslator(translator.get())) return nullptr;
  translator->setParent(QCoreApplication::instance());
  return translator.release();
}

}  // namespace platform::ui
