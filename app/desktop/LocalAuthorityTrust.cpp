#include "desktop/LocalAuthorityTrust.h"

#include "core/Shell.h"
#include "sites/LocalCertificateAuthority.h"

#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "platform/SaveFile.h"
#include "platform/SerialQueue.h"
#include "platform/helperproto/Routes.h"
#include "platform/helperproto/XPCClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace zenk {

namespace {

constexpr QFileDevice::Permissions kOwnerFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

std::optional<LocalAuthorityCertificate> readAuthority(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    auto authority = LocalAuthorityCertificate::readFile(path);
    if (!authority) {
        logLine(QStringLiteral("[Trust] ") + authority.error());
        return std::nullopt;
    }
    return *authority;
}

// Whether the helper's file in the system's store holds `authority`.
bool systemFileHolds(const QString& path, const LocalAuthorityCertificate& authority)
{
    if (path.isEmpty())
        return false;
    const auto held = LocalAuthorityCertificate::readFile(path);
    return held && held->sha256 == authority.sha256;
}

} // namespace

// ---- texts

namespace trusttext {

QString helperRefused(const QString& error)
{
    return QStringLiteral("Zenk's helper did not change the system's store: %1").arg(error);
}

QString certutilFailed(const QString& output)
{
    return QStringLiteral("certutil failed: %1").arg(output.isEmpty() ? QStringLiteral("no reason given") : output);
}

QString authorityRefused(const QString& refusal)
{
    return QStringLiteral("Zenk trusts its local certificate authority nowhere: %1").arg(refusal);
}

} // namespace trusttext

bool LocalAuthorityTrustState::trustedEverywhere() const
{
    if (stores.isEmpty())
        return false;
    return std::all_of(stores.cbegin(), stores.cend(), [](const TrustStoreState& store) { return store.trusted; });
}

bool LocalAuthorityTrustState::trustedAnywhere() const
{
    return std::any_of(stores.cbegin(), stores.cend(), [](const TrustStoreState& store) { return store.trusted; });
}

bool isFirefoxProfileInUse(const QString& profileFolder)
{
    const QByteArray path = (profileFolder + QStringLiteral("/.parentlock")).toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// ---- record

LocalAuthorityTrustRecord LocalAuthorityTrustRecord::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    LocalAuthorityTrustRecord record;
    record.fingerprint = o.value(QStringLiteral("fingerprint")).toString();
    record.name = o.value(QStringLiteral("name")).toString();
    for (const QJsonValue& folder : o.value(QStringLiteral("databases")).toArray())
        record.databases.append(folder.toString());
    record.systemFile = o.value(QStringLiteral("systemFile")).toString();
    record.removed = o.value(QStringLiteral("removed")).toBool();
    return record;
}

std::expected<void, QString> LocalAuthorityTrustRecord::save(const QString& path) const
{
    const QJsonObject o{{QStringLiteral("fingerprint"), fingerprint},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("databases"), QJsonArray::fromStringList(databases)},
                        {QStringLiteral("systemFile"), systemFile},
                        {QStringLiteral("removed"), removed}};
    return saveToFile(path, QJsonDocument(o).toJson(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// ---- work

LocalAuthorityTrustWork::LocalAuthorityTrustWork(Tools tools, QString authorityPath, QString recordPath)
    : m_tools(std::move(tools))
    , m_authorityPath(std::move(authorityPath))
    , m_recordPath(std::move(recordPath))
{
}

LocalAuthorityTrustWork::CertutilRun LocalAuthorityTrustWork::certutil(const QStringList& arguments) const
{
    QProcess process;
    isolateChild(process);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_tools.home);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_tools.certutil, arguments);
    if (!process.waitForStarted(10000))
        return {-1, process.errorString()};
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, QStringLiteral("certutil did not end within 30 seconds")};
    }
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, QString::fromLocal8Bit(process.readAll()).simplified()};
}

bool LocalAuthorityTrustWork::databaseHolds(const QString& folder, const QString& name) const
{
    if (m_tools.certutil.isEmpty() || !QFileInfo::exists(folder + QStringLiteral("/cert9.db")))
        return false;
    return certutil({QStringLiteral("-L"), QStringLiteral("-d"), QStringLiteral("sql:") + folder, QStringLiteral("-n"), name})
               .status
           == 0;
}

std::expected<void, QString> LocalAuthorityTrustWork::addTo(const NssDatabase& database, const QString& name)
{
    if (database.kind == NssDatabase::Kind::chromium && !QFileInfo::exists(database.folder + QStringLiteral("/cert9.db"))) {
        // Chromium makes its database on first need; Zenk makes it the same way, empty
        // and without a password, so the authority can go in before the first start.
        const QString pki = QFileInfo(database.folder).path();
        if (!QDir().mkpath(database.folder))
            return std::unexpected(QStringLiteral("cannot make %1").arg(database.folder));
        QFile::setPermissions(pki, kOwnerFolder);
        QFile::setPermissions(database.folder, kOwnerFolder);
        const CertutilRun made = certutil(
            {QStringLiteral("-N"), QStringLiteral("-d"), database.argument(), QStringLiteral("--empty-password")});
        if (made.status != 0)
            return std::unexpected(trusttext::certutilFailed(made.output));
    }
    if (databaseHolds(database.folder, name))
        return {};
    // "C,,": a trusted authority for TLS servers, and for nothing else.
    const CertutilRun added = certutil({QStringLiteral("-A"), QStringLiteral("-d"), database.argument(), QStringLiteral("-n"),
                                        name, QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-a"),
                                        QStringLiteral("-i"), m_authorityPath});
    if (added.status != 0)
        return std::unexpected(trusttext::certutilFailed(added.output));
    return {};
}

void LocalAuthorityTrustWork::removeNameFrom(const QString& folder, const QString& name)
{
    // Every certificate under the name (one, unless someone added more by hand under it).
    for (int i = 0; i < 8 && databaseHolds(folder, name); ++i) {
        const CertutilRun removed =
            certutil({QStringLiteral("-D"), QStringLiteral("-d"), QStringLiteral("sql:") + folder, QStringLiteral("-n"), name});
        if (removed.status != 0)
            break;
    }
}

LocalAuthorityTrustState LocalAuthorityTrustWork::describe(const std::optional<LocalAuthorityCertificate>& authority,
                                                           const LocalAuthorityTrustRecord& record,
                                                           const QMap<QString, QString>& reasons,
                                                           const QString& systemReason,
                                                           std::optional<bool> systemTrusted) const
{
    LocalAuthorityTrustState state;
    if (!authority)
        return state;
    state.hasAuthority = true;
    state.authorityName = authority->commonName;
    if (const auto refusal = localAuthorityRefusal(*authority, QDateTime::currentDateTimeUtc()))
        state.authorityProblem = trusttext::authorityRefused(*refusal);
    const bool current = record.fingerprint == authority->fingerprintHex();
    const auto otherwise = [&](const QString& specific) {
        if (!state.authorityProblem.isEmpty())
            return state.authorityProblem;
        if (!specific.isEmpty())
            return specific;
        return current && record.removed ? trusttext::removed : trusttext::notYet;
    };

    TrustStoreState system{TrustStoreState::Kind::system, trusttext::systemLabel, record.systemFile, false, {}};
    // What the helper just answered, else what its file holds (readable by everyone).
    system.trusted = systemTrusted ? *systemTrusted : current && systemFileHolds(record.systemFile, *authority);
    if (!system.trusted)
        system.reason = otherwise(systemReason);
    state.stores.append(system);

    bool anyFirefox = false;
    for (const NssDatabase& database : userNssDatabases(m_tools.home)) {
        const bool firefox = database.kind == NssDatabase::Kind::firefox;
        anyFirefox = anyFirefox || firefox;
        TrustStoreState store{firefox ? TrustStoreState::Kind::firefox : TrustStoreState::Kind::chromium, database.label,
                              database.folder, false, {}};
        store.trusted = databaseHolds(database.folder, authority->commonName);
        if (!store.trusted)
            store.reason = otherwise(m_tools.certutil.isEmpty() ? trusttext::noCertutil : reasons.value(database.folder));
        state.stores.append(store);
    }
    if (!anyFirefox)
        state.stores.append({TrustStoreState::Kind::firefox, trusttext::firefoxLabel, {}, false, trusttext::noFirefoxProfile});
    return state;
}

LocalAuthorityTrustState LocalAuthorityTrustWork::inspect() const
{
    return describe(readAuthority(m_authorityPath), LocalAuthorityTrustRecord::load(m_recordPath), {}, {}, std::nullopt);
}

LocalAuthorityTrustState LocalAuthorityTrustWork::sync()
{
    const auto authority = readAuthority(m_authorityPath);
    if (authority && LocalAuthorityTrustRecord::load(m_recordPath).fingerprint != authority->fingerprintHex())
        return trust();
    return inspect();
}

LocalAuthorityTrustState LocalAuthorityTrustWork::trust()
{
    const auto authority = readAuthority(m_authorityPath);
    const LocalAuthorityTrustRecord before = LocalAuthorityTrustRecord::load(m_recordPath);
    if (!authority || localAuthorityRefusal(*authority, QDateTime::currentDateTimeUtc()))
        return describe(authority, before, {}, {}, std::nullopt);
    const bool replacing = !before.fingerprint.isEmpty() && before.fingerprint != authority->fingerprintHex();

    // An earlier authority leaves the databases it was put in first.
    LocalAuthorityTrustRecord record;
    record.fingerprint = authority->fingerprintHex();
    record.name = authority->commonName;
    if (replacing && !before.name.isEmpty() && !m_tools.certutil.isEmpty()) {
        for (const QString& folder : before.databases) {
            if (before.name != authority->commonName)
                removeNameFrom(folder, before.name);
            if (databaseHolds(folder, before.name))
                record.databases.append(folder); // still there: the next removal tries again
        }
    }

    QString systemReason;
    auto inSystem = m_tools.trustInSystem ? m_tools.trustInSystem(authority->pem)
                                          : std::expected<QString, QString>(std::unexpected(QStringLiteral("no helper")));
    if (inSystem) {
        record.systemFile = *inSystem;
    } else {
        systemReason = trusttext::helperRefused(inSystem.error());
        logLine(QStringLiteral("[Trust] the system's store: ") + inSystem.error());
        // The helper's file holds one authority per user: an earlier one must not stay.
        if (replacing && !before.systemFile.isEmpty() && m_tools.removeFromSystem && m_tools.removeFromSystem())
            record.systemFile.clear();
        else
            record.systemFile = before.systemFile;
    }

    QMap<QString, QString> reasons;
    if (!m_tools.certutil.isEmpty()) {
        for (const NssDatabase& database : userNssDatabases(m_tools.home)) {
            if (database.kind == NssDatabase::Kind::firefox && isFirefoxProfileInUse(database.folder)) {
                reasons.insert(database.folder, trusttext::firefoxRunning);
                continue;
            }
            if (auto added = addTo(database, authority->commonName); !added) {
                reasons.insert(database.folder, added.error());
                logLine(QStringLiteral("[Trust] %1: %2").arg(database.folder, added.error()));
            } else if (!record.databases.contains(database.folder)) {
                record.databases.append(database.folder);
            }
        }
    }
    if (auto saved = record.save(m_recordPath); !saved)
        logLine(QStringLiteral("[Trust] ") + saved.error());
    return describe(authority, record, reasons, systemReason, inSystem.has_value());
}

LocalAuthorityTrustState LocalAuthorityTrustWork::remove()
{
    const auto authority = readAuthority(m_authorityPath);
    LocalAuthorityTrustRecord record = LocalAuthorityTrustRecord::load(m_recordPath);
    if (record.name.isEmpty() && authority)
        record.name = authority->commonName;
    if (authority)
        record.fingerprint = authority->fingerprintHex();

    QString systemReason;
    std::optional<bool> systemTrusted;
    if (m_tools.removeFromSystem) {
        if (auto removed = m_tools.removeFromSystem(); removed) {
            record.systemFile.clear();
            systemTrusted = false;
        } else {
            systemReason = QStringLiteral("Zenk's helper did not remove it: %1").arg(removed.error());
            logLine(QStringLiteral("[Trust] the system's store: ") + removed.error());
        }
    }

    QMap<QString, QString> reasons;
    QStringList remaining;
    for (const QString& folder : record.databases) {
        if (m_tools.certutil.isEmpty()) {
            reasons.insert(folder, trusttext::noCertutil);
            remaining.append(folder);
            continue;
        }
        if (isFirefoxProfileInUse(folder)) {
            reasons.insert(folder, trusttext::firefoxRunning);
            remaining.append(folder);
            continue;
        }
        removeNameFrom(folder, record.name);
        if (databaseHolds(folder, record.name)) {
            reasons.insert(folder, trusttext::certutilFailed(QStringLiteral("the authority is still in %1").arg(folder)));
            remaining.append(folder);
        }
    }
    record.databases = remaining;
    record.removed = true;
    if (auto saved = record.save(m_recordPath); !saved)
        logLine(QStringLiteral("[Trust] ") + saved.error());
    LocalAuthorityTrustState state = describe(authority, record, reasons, systemReason, systemTrusted);
    // What stayed behind says why; the rest reads "Removed".
    for (TrustStoreState& store : state.stores) {
        if (store.kind == TrustStoreState::Kind::system && !systemReason.isEmpty())
            store.reason = systemReason;
        else if (reasons.contains(store.location))
            store.reason = reasons.value(store.location);
    }
    return state;
}

// ---- the application's service

LocalAuthorityTrust::Setup LocalAuthorityTrust::systemSetup()
{
    Setup setup;
    setup.tools.home = QDir::homePath();
    setup.tools.certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
    setup.tools.trustInSystem = [](const QByteArray& pem) -> std::expected<QString, QString> {
        auto reply = XPCClientHelper::shared().client.sendSync(trustLocalAuthorityRoute, LocalAuthorityMessage{pem}, 60000);
        if (!reply)
            return std::unexpected(reply.error().toString());
        return reply->path;
    };
    setup.tools.removeFromSystem = []() -> std::expected<void, QString> {
        auto reply = XPCClientHelper::shared().client.sendSync(removeLocalAuthorityRoute, NoMessage{}, 60000);
        if (!reply)
            return std::unexpected(reply.error().toString());
        return {};
    };
    const LocalCertificateAuthority authority = LocalCertificateAuthority::current();
    setup.authorityPath = authority.certificatePath();
    setup.authorityFolder = authority.folder();
    setup.recordPath = authority.folder() + QStringLiteral("/ZenkCATrust.json");
    setup.replaceUnlimitedAuthority = []() -> std::expected<bool, QString> {
        auto outcome = LocalCertificateAuthority::current().replaceIfUnlimited();
        if (!outcome)
            return std::unexpected(outcome.error());
        return *outcome == LocalCertificateAuthority::Outcome::replaced;
    };
    setup.reloadNginx = [] { Shell::reloadNginx(); };
    return setup;
}

LocalAuthorityTrust& LocalAuthorityTrust::shared()
{
    static auto* instance = new LocalAuthorityTrust(systemSetup());
    return *instance;
}

LocalAuthorityTrust::LocalAuthorityTrust(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
    // The tool writes the authority's files one after the other: act once they are all there.
    m_settle.setSingleShot(true);
    m_settle.setInterval(1000);
    connect(&m_settle, &QTimer::timeout, this, &LocalAuthorityTrust::authorityFolderChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        watch();
        m_settle.start();
    });
}

LocalAuthorityTrust::~LocalAuthorityTrust() = default;

void LocalAuthorityTrust::watch()
{
    // The authority's folder once it exists, else the folder it will appear in.
    const QString folder = m_setup.authorityFolder;
    const QString parent = QFileInfo(folder).path();
    const QString wanted = QFileInfo(folder).isDir() ? folder : parent;
    if (m_watcher.directories() != QStringList{wanted}) {
        if (!m_watcher.directories().isEmpty())
            m_watcher.removePaths(m_watcher.directories());
        if (QFileInfo(wanted).isDir())
            m_watcher.addPath(wanted);
    }
}

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(LocalAuthorityCertificate::maxPemSize + 1) : QByteArray();
}

} // namespace

void LocalAuthorityTrust::start()
{
    watch();
    m_seenAuthority = fileBytes(m_setup.authorityPath);
    sync();
}

void LocalAuthorityTrust::authorityFolderChanged()
{
    QByteArray now = fileBytes(m_setup.authorityPath);
    if (now == m_seenAuthority)
        return;
    m_seenAuthority = std::move(now);
    sync();
}

void LocalAuthorityTrust::sync() { run(Operation::sync); }
void LocalAuthorityTrust::trustAgain() { run(Operation::trust); }
void LocalAuthorityTrust::removeTrust() { run(Operation::remove); }

void LocalAuthorityTrust::run(Operation operation)
{
    if (!m_queue)
        m_queue = std::make_unique<SerialQueue>(QStringLiteral("zenk.trust"));
    ++m_pending;
    emit changed();
    QPointer<LocalAuthorityTrust> self(this);
    m_queue->async([self, operation, setup = m_setup] {
        if (operation != Operation::remove && setup.replaceUnlimitedAuthority) {
            auto replaced = setup.replaceUnlimitedAuthority();
            if (!replaced) {
                logLine(QStringLiteral("[Trust] ") + replaced.error());
            } else if (*replaced) {
                logLine(QStringLiteral("[Trust] the local certificate authority was replaced by one limited to the local "
                                       "names; every secured site has a new certificate"));
                if (setup.reloadNginx && QCoreApplication::instance())
                    QMetaObject::invokeMethod(QCoreApplication::instance(), setup.reloadNginx, Qt::QueuedConnection);
            }
        }
        LocalAuthorityTrustWork work(setup.tools, setup.authorityPath, setup.recordPath);
        LocalAuthorityTrustState state;
        switch (operation) {
        case Operation::sync:
            state = work.sync();
            break;
        case Operation::trust:
            state = work.trust();
            break;
        case Operation::remove:
            state = work.remove();
            break;
        }
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(application, [self, state] {
                if (self)
                    self->publish(state);
            }, Qt::QueuedConnection);
        }
    });
}

void LocalAuthorityTrust::publish(const LocalAuthorityTrustState& state)
{
    --m_pending;
    m_state = state;
    emit changed();
}

} // namespace zenk
