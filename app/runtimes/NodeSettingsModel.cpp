#include "runtimes/NodeSettingsModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace zenk {

NodeSettingsModel::NodeSettingsModel(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks)) {}

QString NodeSettingsModel::pageFor(const std::optional<QString>& shell, bool nvmInstalled)
{
    if (!shell)
        return QStringLiteral("unsupportedShell");
    return nvmInstalled ? QStringLiteral("versions") : QStringLiteral("installNvm");
}

QStringList NodeSettingsModel::statusItems(bool isInstalled, bool checkingForUpdates, bool updateAvailable, bool isBusy,
                                           double installTimeInSeconds, bool wasStopped)
{
    QStringList items;
    const bool stoppable = installTimeInSeconds > maximumInstallTimeInSeconds;
    if (isInstalled) {
        items << QStringLiteral("Installed");
        if (checkingForUpdates && !isBusy)
            items << QStringLiteral("progress");
        if (updateAvailable && isBusy) {
            items << QStringLiteral("progress");
            if (stoppable)
                items << QStringLiteral("Stop");
        } else if (updateAvailable) {
            items << QStringLiteral("Update");
            if (wasStopped)
                items << QStringLiteral("Copy Installer Output");
        }
        return items;
    }
    if (isBusy) {
        items << QStringLiteral("progress");
        if (stoppable)
            items << QStringLiteral("Stop");
        return items;
    }
    items << QStringLiteral("Install");
    if (wasStopped)
        items << QStringLiteral("Copy Installer Output");
    return items;
}

QString NodeSettingsModel::versionLabel(const QString& id, const QString& version, bool isInstalled)
{
    return isInstalled ? id + QStringLiteral(" (") + version + u')' : id;
}

void NodeSettingsModel::setNvmInstalled(bool installed)
{
    if (installed == m_nvmInstalled)
        return;
    m_nvmInstalled = installed;
    emit changed();
}

void NodeSettingsModel::installNvm()
{
    if (m_installingNvm)
        return;
    m_installingNvm = true;
    emit changed();
    QPointer<NodeSettingsModel> self(this);
    const Hooks hooks = m_hooks;
    QThreadPool::globalInstance()->start([self, hooks] {
        if (hooks.installNvm)
            hooks.installNvm();
        const bool installed = hooks.userHasNvm && hooks.userHasNvm();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, installed] {
                if (!self)
                    return;
                self->m_installingNvm = false;
                self->m_nvmInstalled = installed;
                emit self->changed();
                emit self->nvmInstallFinished(installed);
            },
            Qt::QueuedConnection);
    });
}

} // namespace zenk
