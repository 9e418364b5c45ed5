#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

#include <expected>

namespace zenk {

class ServicesManager;

// The application's object on the session bus ("/dev/zenk/Zenk", interface
// "dev.zenk.Zenk"). The privileged helper calls ActivateService / DeactivateService
// when a monitored process of that name came up or ended; the first registered service
// of that name becomes active or inactive (a privileged service takes the notice only
// while the helper's watch connection is not open, see PrivilegedService). Calls are
// served on the main thread.
class ZenkDBusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "dev.zenk.Zenk")
public:
    static inline const QString serviceName = QStringLiteral("dev.zenk.Zenk");
    static inline const QString objectPath = QStringLiteral("/dev/zenk/Zenk");
    static inline const QString interfaceName = QStringLiteral("dev.zenk.Zenk");
    static inline const QString missingParameterError = QStringLiteral("dev.zenk.Zenk.Error10");

    // `registry` null: ServicesManager::shared().
    explicit ZenkDBusService(ServicesManager* registry = nullptr, QObject* parent = nullptr);

public slots:
    Q_SCRIPTABLE void ActivateService(const QString& name);
    Q_SCRIPTABLE void DeactivateService(const QString& name);

private:
    ServicesManager* registry() const;
    ServicesManager* m_registry;
};

// Exports the object on the session bus and takes the name "dev.zenk.Zenk". The app
// calls it once at start; a second call does nothing.
std::expected<void, QString> registerAppDBusService();

} // namespace zenk
