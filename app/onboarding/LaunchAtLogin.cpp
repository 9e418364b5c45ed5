/*
 * Switches launching at login on or off by writing or deleting one autostart desktop entry. The
 * file itself is the state: enabled() tests for it, and setEnabled() compares against that test
 * before it touches the disk. A failed write or removal ends up in m_lastError and in the log.
 */
#include "LaunchAtLogin.h"

#include "platform/Log.h"
#include "platform/SaveFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zenk {

LaunchAtLogin::LaunchAtLogin(QString executable, QObject* parent)
    : QObject(parent), m_executable(std::move(executable))
{
    if (m_executable.isEmpty())
        m_executable = QCoreApplication::applicationFilePath();
}

QString LaunchAtLogin::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/Zenk.desktop");
}

QString LaunchAtLogin::desktopEntry(const QString& executable)
{
    // Inside a quoted Exec argument, ", `, $ and \ are escaped with a backslash.
    QString quoted;
    // A $ in the path becomes \$ here and \\$ after the doubling below; a backslash becomes two
    // and then four. Doubling first would leave the escaping backslashes single.
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The entry file's own escaping doubles every backslash once more.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Zenk\n"
                          "Comment=A local PHP development environment\n"
                          "Exec=\"%1\"\n"
                          "Icon=dev.zenk.Zenk\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quoted);
}

bool LaunchAtLogin::enabled() const
{
    return QFileInfo(entryPath()).isFile();
}

void LaunchAtLogin::setEnabled(bool value)
{
    if (value == enabled())
        return;
    const QString path = entryPath();
    m_lastError.clear();
    if (value) {
        // The autostart folder can be absent in a new account; mkpath() creates missing parents as
        // well.
        QDir().mkpath(QFileInfo(path).path());
        if (const auto saved = saveToFile(path, desktopEntry(m_executable).toUtf8()); !saved)
            m_lastError = saved.error();
    } else if (!QFile::remove(path)) {
        m_lastError = QStringLiteral("cannot remove ") + path;
    }
    if (!m_lastError.isEmpty())
        logLine(QStringLiteral("[Onboarding] launch at login: ") + m_lastError);
    // Sent after a failure too, so that a bound switch reads enabled() again and falls back to
    // what the file says.
    emit enabledChanged();
}

} // namespace zenk
