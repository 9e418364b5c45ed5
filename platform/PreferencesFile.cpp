#include "platform/PreferencesFile.h"

#include <QDir>

namespace zenk {

QString preferencesFilePath()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            home = QDir::homePath();
        configHome = home + QStringLiteral("/.config");
    }
    return QDir::cleanPath(configHome) + QStringLiteral("/Zenk/Zenk.conf");
}

} // namespace zenk
