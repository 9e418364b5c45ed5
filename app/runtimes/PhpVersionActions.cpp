#include "runtimes/PhpVersionActions.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "runtimes/FpmServiceControl.h"
#include "runtimes/HttpFetch.h"
#include "runtimes/PhpConfigManager.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionManager.h"
#include "runtimes/RuntimeEndpoints.h"
#include "runtimes/SystemPhpVersions.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <mutex>
#include <cstring>
#include <memory>

namespace zenk {

namespace {

// The state of one install as it moves through its two downloads.
struct InstallRun {
    QPointer<PhpVersion> version;
    QString cliFinal, fpmFinal, cliTemp, fpmTemp;
    std::optional<QString> expectedCli, expectedFpm;  // sha256 published by the update API
    PhpVersionActions::BoolCallback completion;
    std::function<void(double)> progress;
    QString reason;  // why the run stopped, in words for the user

    void cleanUp() const
    {
        QFile::remove(cliTemp);
        QFile::remove(fpmTemp);
    }
    // Ends a run that installed nothing: no temporary file is left, the row says why.
    void fail() const
    {
        cleanUp();
        if (version)
            version->setFailure(QStringLiteral("Zenk couldn't install PHP %1: %2.").arg(version->version(), reason));
        if (completion)
            completion(false);
    }
};

// One download step: fetch, check, write the body to its hidden temporary file.
void downloadStep(const std::shared_ptr<InstallRun>& run, bool cli, std::function<void(bool)> next)
{
    PhpVersion* version = run->version;
    if (!version) {
        next(false);
        return;
    }
    version->setDownloading(true);
    version->setDownloadingCli(cli);
    version->setDownloadProgress(0);
    const QUrl url = cli ? RuntimeEndpoints::phpCliUrl(version->version()) : RuntimeEndpoints::phpFpmUrl(version->version());
    const QString temp = cli ? run->cliTemp : run->fpmTemp;
    const std::optional<QString> expected = cli ? run->expectedCli : run->expectedFpm;

    HttpFetch::get(
        url,
        [run, temp, expected, next, url](const FetchResult& result) {
            auto fail = [run, next] {
                if (run->version) {
                    run->version->setDownloading(false);
                    run->version->setDownloadingCli(false);
                }
                next(false);
            };
            if (!HttpFetch::saveVerifiedExecutable(result, url, temp, expected, &run->reason)) {
                fail();
                return;
            }
            if (run->version) {
                run->version->setDownloading(false);
                run->version->setDownloadingCli(false);
            }
            next(true);
        },
        [run](double fraction) {
            if (run->progress)
                run->progress(fraction);
            if (run->version)
                run->version->setDownloadProgress(fraction);
        },
        version);
}

std::optional<QString> checksumField(const QJsonObject& answer, const QString& name)
{
    const QJsonValue sums = answer.value(QStringLiteral("sha256"));
    if (!sums.isObject())
        return std::nullopt;
    const QJsonValue value = sums.toObject().value(name);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

void finishInstall(const std::shared_ptr<InstallRun>& run)
{
    PhpVersion* version = run->version;
    if (!version) {
        run->fail();
        return;
    }
    const QString v = version->version();
    // rename(2) replaces the installed file in one step, within the same folder.
    for (const auto& [from, to] : {std::pair{run->cliTemp, run->cliFinal}, std::pair{run->fpmTemp, run->fpmFinal}}) {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            logLine(QStringLiteral("Failed to install PHP ") + v + QStringLiteral(": ") + error);
            run->reason = QStringLiteral("the new files could not be put in place (%1)").arg(error);
            run->fail();
            return;
        }
    }

    // The new version gets its php.ini, shell export and limits before anything can
    // start its FPM pool, whether or not the update API answers afterwards.
    PhpVersionActions::prepareConfiguration(v);

    AppEvents::shared().notify(QStringLiteral("NewPHPVersionInstalled"));

    QTimer::singleShot(0, version, [version] { PhpVersionActions::refreshInstalledInfo(version); });

    if (run->completion) {
        run->completion(true);
        return;
    }
    FpmServiceControl::restartOrAdd(v);
}

} // namespace

std::optional<QJsonObject> PhpVersionActions::parseAnswer(const QString& text, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                   : QStringLiteral("the answer is not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

void PhpVersionActions::fetchUpdateInfo(PhpVersion* version, TextCallback done)
{
    HttpFetch::getText(RuntimeEndpoints::phpUpdateInfoUrl(version->version(), version->internalVersion()),
                       std::move(done), version);
}

void PhpVersionActions::checkForUpdates(PhpVersion* version, BoolCallback done)
{
    // The distribution updates its own PHP packages; the download host has no say there.
    if (!version->isInstalled() || SystemPhpVersions::isSystemBuild(version->version())) {
        if (done)
            done(false);
        return;
    }
    QPointer<PhpVersion> guard(version);
    fetchUpdateInfo(version, [guard, done](std::optional<QString> text, QString error) {
        auto failed = [guard, done](const QString& message) {
            logLine(message);
            if (guard)
                guard->setUpdateAvailable(false);
            if (done)
                done(false);
        };
        if (!text) {
            failed(error);
            return;
        }
        QString parseError;
        const auto answer = parseAnswer(*text, &parseError);
        if (!answer) {
            failed(parseError);
            return;
        }
        const QJsonValue flag = answer->value(QStringLiteral("updateAvailable"));
        if (!flag.isBool()) {
            failed(QStringLiteral("The update information holds no \"updateAvailable\" flag"));
            return;
        }
        if (guard)
            guard->setUpdateAvailable(flag.toBool());
        if (done)
            done(flag.toBool());
    });
}

void PhpVersionActions::install(PhpVersion* version, BoolCallback completion, std::function<void(double)> progress)
{
    const QString v = version->version();
    const QString mm = version->versionDigits();
    UsageAnalytics::shared().track(QStringLiteral("install_php"),
                                   {{QStringLiteral("version"), v},
                                    {QStringLiteral("internal_version"), version->internalVersion()}});

    const QString bin = Paths::binPath();
    auto run = std::make_shared<InstallRun>();
    run->version = version;
    run->cliFinal = bin + QStringLiteral("php") + mm;
    run->fpmFinal = bin + QStringLiteral("php") + mm + QStringLiteral("-fpm");
    run->cliTemp = bin + QStringLiteral(".php") + mm + QStringLiteral(".download");
    run->fpmTemp = bin + QStringLiteral(".php") + mm + QStringLiteral("-fpm.download");
    run->completion = std::move(completion);
    run->progress = std::move(progress);
    version->setFailure({});

    auto failed = [run] { run->fail(); };

    // The checksums of the build about to be downloaded come from the update API; an
    // answer without them (or no answer) installs what the download host serves.
    fetchUpdateInfo(version, [run, failed](std::optional<QString> text, QString) {
        if (text) {
            if (const auto answer = parseAnswer(*text)) {
                run->expectedCli = checksumField(*answer, QStringLiteral("cli"));
                run->expectedFpm = checksumField(*answer, QStringLiteral("fpm"));
            }
        }
        downloadStep(run, true, [run, failed](bool cliOk) {
            if (!cliOk) {
                failed();
                return;
            }
            downloadStep(run, false, [run, failed](bool fpmOk) {
                if (!fpmOk) {
                    failed();
                    return;
                }
                finishInstall(run);
            });
        });
    });
}

void PhpVersionActions::remove(PhpVersion* version, std::function<void()> completion)
{
    auto complete = [&completion] {
        if (completion)
            completion();
    };
    if (!version->isInstalled()) {
        complete();
        return;
    }
    const QString v = version->version();
    version->setFailure({});
    auto failed = [version, &complete](const QString& error) {
        logLine(QStringLiteral("Failed to delete PHP version: ") + error);
        version->setFailure(QStringLiteral("Zenk couldn't delete PHP %1: %2.").arg(version->version(), error));
        complete();
    };
    for (const QString& path : {version->cliBinaryPath(), version->fpmBinaryPath()}) {
        QFile file(path);
        if (!file.remove()) {
            failed(file.errorString());
            return;
        }
    }
    QDir folder(Paths::phpVersionConfigPath(version->versionDigits()));
    if (!folder.removeRecursively()) {
        failed(QStringLiteral("cannot remove ") + folder.path());
        return;
    }
    UserDefaults::remove(QStringLiteral("installed_internal_") + v);
    version->setInstalledVersion(std::nullopt);
    version->setUpdateAvailable(false);
    complete();
}

void PhpVersionActions::refreshInstalledInfo(PhpVersion* version, BoolCallback done)
{
    QPointer<PhpVersion> guard(version);
    fetchUpdateInfo(version, [guard, done](std::optional<QString> text, QString) {
        auto answer = text ? parseAnswer(*text) : std::nullopt;
        const QJsonValue build = answer ? answer->value(QStringLiteral("internalVersion")) : QJsonValue();
        const QJsonValue release = answer ? answer->value(QStringLiteral("version")) : QJsonValue();
        if (!guard || !build.isDouble() || !release.isString()) {
            if (done)
                done(false);
            return;
        }
        const qint64 internalVersion = qint64(build.toDouble());
        guard->setInternalVersion(internalVersion);
        UserDefaults::setValue(QStringLiteral("installed_internal_") + guard->version(), internalVersion);
        guard->setInstalledVersion(release.toString());
        checkForUpdates(guard, [done](bool) {
            PhpVersionManager::shared().checkForUpdates();
            if (done)
                done(true);
        });
    });
}

namespace {

std::mutex g_writersLock;
PhpVersionActions::ConfigWriters& writers()
{
    static PhpVersionActions::ConfigWriters installed;
    return installed;
}

} // namespace

void PhpVersionActions::setConfigWriters(ConfigWriters configWriters)
{
    std::lock_guard guard(g_writersLock);
    writers() = std::move(configWriters);
}

void PhpVersionActions::prepareConfiguration(const QString& version)
{
    ConfigWriters current;
    {
        std::lock_guard guard(g_writersLock);
        current = writers();
    }
    if (current.copyPhpConfig)
        current.copyPhpConfig(version);
    else
        logLine(QStringLiteral("[PHP] no configuration writers installed: php.ini of %1 not written").arg(version));
    if (current.injectPhpIniScanDirs)
        current.injectPhpIniScanDirs(version);
    PhpConfigManager::applyDefaultLimits(version);
}

} // namespace zenk
