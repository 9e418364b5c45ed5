#include "scripting/ScriptCommands.h"
#include "scripting/ScriptHost.h"
#include "platform/LogSafe.h"

#include <QDebug>

namespace zenk::scripting {

namespace {
const QString missingPhpVersion = QStringLiteral("Parameter missing. You have to specify which PHP version to use");

std::optional<ScriptPhpVersion> findVersion(ScriptHost& host, const QString& version)
{
    for (const ScriptPhpVersion& entry : host.phpVersions())
        if (entry.version == version)
            return entry;
    return std::nullopt;
}

QString withoutDots(QString text) { return text.remove(QLatin1Char('.')); }
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QVariantList asList(const QList<QVariantMap>& records)
{
    QVariantList list;
    for (const QVariantMap& record : records)
        list.append(record);
    return list;
}
} // namespace

void InstallPHPVersionCommand::run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done)
{
    if (!arguments.direct) {
        done(std::unexpected(ScriptError{10, missingPhpVersion}));
        return;
    }
    qInfo().noquote() << "Received switch php version command with version" << logSafeShort(*arguments.direct);
    const auto version = rules::validPhpVersion(*arguments.direct);
    if (!version) {
        done(std::unexpected(version.error()));
        return;
    }
    const std::optional<ScriptPhpVersion> entry = findVersion(host, *version);
    if (entry && entry->isInstalled) {
        done(std::unexpected(ScriptError{10, QStringLiteral("The PHP version is already installed.")}));
        return;
    }
    // Only a version that was installed gets its pool; a failed install says why and adds
    // nothing (a pool without binaries could only fail).
    ScriptHost* target = &host;
    host.installPhp(*version, [target, version = *version, done = std::move(done)](std::expected<void, QString> installed) {
        if (!installed) {
            qWarning().noquote() << "[Scripting] PHP" << version << "was not installed:" << installed.error();
            done(std::unexpected(ScriptError{10, installed.error()}));
            return;
        }
        const QString name = rules::fpmServiceName(version);
        if (target->serviceStatus(name)) {
            target->restartService(name);
        } else {
            qInfo().noquote() << "Service" << name << "is not running...adding it now";
            target->addFpmService(version);
        }
        done(ScriptResult::none());
    });
}

void UpdatePHPVersionCommand::run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done)
{
    if (!arguments.direct) {
        done(std::unexpected(
            ScriptError{10, QStringLiteral("Parameter missing. You have to specify which PHP version to update")}));
        return;
    }
    // A version Zenk does not know is refused like everywhere else: answering as if it
    // had been updated would tell the script that something happened.
    const auto version = rules::validPhpVersion(*arguments.direct);
    if (!version) {
        done(std::unexpected(version.error()));
        return;
    }
    const std::optional<ScriptPhpVersion> entry = findVersion(host, *version);
    if (!entry) {
        done(std::unexpected(ScriptError{10, QStringLiteral("No update available for ") + *version}));
        return;
    }
    // A fresh check starts; the answer reads what the last check found.
    host.checkPhpForUpdates(entry->version);
    if (!entry->updateAvailable) {
        done(std::unexpected(ScriptError{10, QStringLiteral("No update available for ") + entry->version}));
        return;
    }
    host.installPhp(entry->version, [done = std::move(done)](std::expected<void, QString> installed) {
        if (!installed)
            done(std::unexpected(ScriptError{10, installed.error()}));
        else
            done(ScriptResult::none());
    });
}

ScriptOutcome SwitchPHPVersionCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(ScriptError{10, missingPhpVersion});
    qInfo().noquote() << "Received switch php version command with version" << logSafeShort(*arguments.direct);
    const auto version = rules::validPhpVersion(*arguments.direct);
    if (!version)
        return std::unexpected(version.error());
    qInfo().noquote() << "Switching version" << *version;
    host.setActiveVersionSetting(*version);
    host.switchGlobalPhp(*version);
    host.post(notices::switchedPhp, {{QStringLiteral("version"), *version}});
    return ScriptResult::none();
}

ScriptOutcome GetInstalledPHPVersionCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(ScriptError{10, missingPhpVersion});
    qInfo().noquote() << "Received switch php version command with version" << logSafeShort(*arguments.direct);
    // An unknown version is an error; the record a script could not see is not sent.
    const auto version = rules::validPhpVersion(*arguments.direct);
    if (!version)
        return std::unexpected(version.error());
    const std::optional<ScriptPhpVersion> entry = findVersion(host, *version);
    const bool installed = entry && entry->isInstalled;
    return ScriptResult::ofRecord(
        {{QStringLiteral("status"), installed ? QStringLiteral("installed") : QStringLiteral("uninstalled")}});
}

ScriptOutcome GetPHPVersionCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    return ScriptResult::ofRecord(
        {{QStringLiteral("version"), host.activeVersionSetting().value_or(host.defaultPhpVersion())}});
}

ScriptOutcome GetPHPVersionsCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    QList<QVariantMap> records;
    for (const ScriptPhpVersion& entry : host.phpVersions()) {
        // The same reading as GetInstalledPHPVersion: a version the distribution provides
        // is installed without a recorded build number.
        const bool installed = entry.isInstalled;
        // Read before the new check below can change it.
        const bool updateAvailable = entry.updateAvailable;
        if (installed)
            host.checkPhpForUpdates(entry.version);
        records.append({{QStringLiteral("cycle"), entry.version},
                        {QStringLiteral("key"), withoutDots(entry.version)},
                        {QStringLiteral("latest"), entry.installedVersion.value_or(QString())},
                        {QStringLiteral("status"), host.serviceStatus(rules::fpmServiceName(entry.version)).value_or(QString())},
                        {QStringLiteral("installed"), flag(installed)},
                        {QStringLiteral("updateAvailable"), flag(updateAvailable)}});
    }
    rules::sortByKey(records);
    return ScriptResult::ofRecord({{QStringLiteral("versions"), asList(records)}});
}

void GetInstalledNodeVersionsCommand::run(ScriptHost& host, const ScriptArguments&, ScriptCompletion done)
{
    // nvm answers from a login shell: the listing runs on a worker, never on the main thread.
    ScriptHost* target = &host;
    host.inBackground([target, done = std::move(done)] {
        QList<QVariantMap> records;
        for (const ScriptNodeVersion& version : target->nodeVersions())
            records.append({{QStringLiteral("cycle"), version.id},
                            {QStringLiteral("key"), withoutDots(version.id)},
                            {QStringLiteral("latest"), version.version},
                            {QStringLiteral("installed"), QStringLiteral("true")},
                            {QStringLiteral("updateAvailable"), flag(version.updateAvailable)}});
        rules::sortByKey(records);
        done(ScriptResult::ofRecord({{QStringLiteral("versions"), asList(records)}}));
    });
}

void UpdateTorvaneInstallerCommand::run(ScriptHost& host, const ScriptArguments&, ScriptCompletion done)
{
    host.downloadInstaller([done = std::move(done)] { done(ScriptResult::none()); });
}

} // namespace zenk::scripting
