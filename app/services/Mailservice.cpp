#include "services/Mailservice.h"

#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "platform/Log.h"
#include "platform/ShellQuote.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zenk {

Mailservice::Installer& mailserverInstaller();

namespace {

QByteArray digestOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// The shipped copy: share/zenk/bin/tools/<name>, else the build's own bin folder.
QString shippedTool(const QString& name)
{
    const QString shipped = Paths::bundledResourcePath(QStringLiteral("bin/tools/") + name);
    if (QFileInfo(shipped).isFile()) return shipped;
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + name;
        if (QFileInfo(beside).isFile()) return beside;
    }
    return {};
}

} // namespace

Mailservice::Mailservice(const QString& name, QObject* parent) : Service(name, parent) {}

std::optional<quint16> Mailservice::loopbackPort() const
{
    const qint64 port = ZenkConfig::load().smtpPort;
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

QString Mailservice::commandLine()
{
    const ZenkConfig config = ZenkConfig::load();
    const QString program = QDir(Paths::binTools()).filePath(QStringLiteral("mailserver"));
    return shellQuote(program) + QStringLiteral(" --port=") + QString::number(config.smtpPort)
           + QStringLiteral(" --attachmentStorage=") + shellQuote(Paths::mailLogPath())
           + QStringLiteral(" --websocketPort=") + QString::number(config.apiPort);
}

Mailservice::Installer& mailserverInstaller()
{
    static Mailservice::Installer installer;
    return installer;
}

void Mailservice::setMailserverInstaller(Installer installer)
{
    mailserverInstaller() = std::move(installer);
}

std::expected<QString, QString> Mailservice::installTools()
{
    const QString folder = Paths::binTools();
    QStringList copied{QStringLiteral("zenk-sendmail")};
    if (const Installer& installer = mailserverInstaller()) {
        if (auto installed = installer(); !installed) return std::unexpected(installed.error());
        const QString catcher = QDir(folder).filePath(QStringLiteral("mailserver"));
        if (!QFileInfo(catcher).isExecutable())
            return std::unexpected(QStringLiteral("The mail catcher program 'mailserver' is not installed in ") + folder);
    } else {
        copied << QStringLiteral("mailserver");
    }
    for (const QString& name : copied) {
        const QString source = shippedTool(name);
        const QString target = QDir(folder).filePath(name);
        if (source.isEmpty()) {
            if (QFileInfo(target).isExecutable()) continue;
            return std::unexpected(QStringLiteral("The mail catcher program '") + name
                                   + QStringLiteral("' is not part of this installation."));
        }
        if (!QFileInfo(target).isFile() || digestOf(source) != digestOf(target)) Filesystem::installFile(source, folder, name);
        if (!QFileInfo(target).isExecutable()) return std::unexpected(QStringLiteral("Cannot install ") + target);
    }
    return QDir(folder).filePath(QStringLiteral("mailserver"));
}

void Mailservice::startProcess()
{
    if (auto installed = installTools(); !installed) {
        // Said in the service's log and status; the runner never starts.
        appendLogs(installed.error() + u'\n');
        logLine(installed.error());
        setStatus(Status::error);
        return;
    }
    process().run(commandLine(), Environment{}, false);
    writePidFile();
}

} // namespace zenk
