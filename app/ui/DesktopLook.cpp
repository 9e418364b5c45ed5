#include "DesktopLook.h"

#include "core/Paths.h"
#include "rules/IconNames.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickStyle>

namespace zenk {

void installDesktopLook()
{
    QQuickStyle::setStyle(QString::fromLatin1(controlsStyle));
    iconnames::installTheme(Paths::resourcesDir() + QLatin1Char('/') + QString::fromLatin1(iconnames::ownIconsFolder));
    QGuiApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

QString DesktopFonts::generalFamily() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(); }

QString DesktopFonts::fixedFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

} // namespace zenk
