#pragma once

#include <QObject>
#include <QString>

namespace zenk {

// Whether Zenk opens at login: the desktop's autostart entry
// $XDG_CONFIG_HOME/autostart/Zenk.desktop. Reading looks at the file each time, so a
// registration made outside the application shows; writing adds or removes it at once.
class LaunchAtLogin : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
public:
    // `executable`: what the entry starts (default: this program).
    explicit LaunchAtLogin(QString executable = {}, QObject* parent = nullptr);

    bool enabled() const;
    void setEnabled(bool enabled);
    // The text of the entry; the program is quoted as desktop entries require.
    static QString desktopEntry(const QString& executable);
    static QString entryPath();

    QString lastError() const { return m_lastError; }

signals:
    void enabledChanged();

private:
    QString m_executable;
    QString m_lastError;
};

} // namespace zenk
