#include "services/optional/DatabaseServices.h"

#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "services/optional/Adminer.h"
#include "services/optional/PortProbes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <clocale>
#include <csignal>
#include <locale.h>

namespace zenk {

namespace {

QString quoted(const QString& path) { return u'"' + path + u'"'; }

QString fileIn(const std::expected<QString, QString>& folder, const QString& name)
{
    return folder ? *folder + u'/' + name : QString();
}

// Both B and F, or the first error.
struct Folders {
    QString b, f;
};

} // namespace

ExternalAppInfo tablePlusApp() { return {QStringLiteral("TablePlus"), QStringLiteral("Open"), QStringLiteral("tableplus://")}; }

// --- MySQL ---

MySQL::MySQL(const StoredService& record, QObject* parent) : MySQL(record, QStringLiteral("/tmp/mysql-"), parent) {}

MySQL::MySQL(const StoredService& record, const QString& socketPrefix, QObject* parent)
    : ExtraService(record, parent), m_socketPrefix(socketPrefix)
{
    m_configFile = fileIn(instanceFolder(), QStringLiteral("my.cnf"));
}

QString MySQL::socketPath() const { return m_socketPrefix + storedService().uuidText() + QStringLiteral(".sock"); }

QString MySQL::defaultConfigText() const
{
    const QString f = instanceFolder().value_or(QString());
    const QString b = binaries().value_or(QString());
    return QStringList{QStringLiteral("[mysqld]"),
                       QStringLiteral("datadir=") + quoted(f),
                       QStringLiteral("basedir=") + quoted(b),
                       QStringLiteral("socket=") + quoted(socketPath()),
                       QStringLiteral("log-error=") + quoted(f + QStringLiteral("/error.log")),
                       QStringLiteral("plugin-dir=") + quoted(b + QStringLiteral("/lib/plugin")),
                       QStringLiteral("disable_log_bin"),
                       QStringLiteral("bind-address=127.0.0.1")}
        .join(u'\n');
}

void MySQL::writeDefaultConfigFile() const
{
    if (!m_configFile.isEmpty())
        writeDefaultFile(m_configFile, defaultConfigText(), QStringLiteral("my.cnf"));
}

std::expected<ExtraService::Launch, QString> MySQL::prepareLaunch()
{
    const auto f = instanceFolder();
    if (!f)
        return std::unexpected(f.error());
    if (!binaries())
        return std::unexpected(binaries().error());
    writeDefaultConfigFile();
    return Launch{{binaryPath(QStringLiteral("bin/mysqld")), QStringLiteral("--defaults-file=") + m_configFile,
                   QStringLiteral("--datadir=") + *f, QStringLiteral("--port=") + storedService().port},
                  {}};
}

QStringList MySQL::initializeArguments() const
{
    const QString f = instanceFolder().value_or(QString());
    const QString b = binaries().value_or(QString());
    return {b + QStringLiteral("/bin/mysqld"), QStringLiteral("--initialize-insecure"), QStringLiteral("--datadir=") + f,
            QStringLiteral("--basedir=") + b, QStringLiteral("--plugin-dir=") + b + QStringLiteral("/lib/plugin"),
            QStringLiteral("--log-error=") + f + QStringLiteral("/error.log"),
            QStringLiteral("--port=") + storedService().port, QStringLiteral("--socket=") + socketPath()};
}

bool MySQL::needsInitialization() const
{
    const auto f = instanceFolder();
    return f && !QFileInfo(*f + QStringLiteral("/mysql")).isDir();
}

std::expected<void, QString> MySQL::initialize()
{
    if (!needsInitialization())
        return {};
    if (!binaries())
        return std::unexpected(binaries().error());
    auto ran = runToEnd(initializeArguments());
    if (!ran)
        return std::unexpected(ran.error());
    return {};
}

QStringList MySQL::serverBinaries() const
{
    if (!binaries())
        return {};
    return {binaryPath(QStringLiteral("bin/mysqld")), binaryPath(QStringLiteral("bin/mysqld_safe"))};
}

QStringList MySQL::linkedBinaries() const
{
    if (!binaries())
        return {};
    return {binaryPath(QStringLiteral("bin/mysql")), binaryPath(QStringLiteral("bin/mysqld")),
            binaryPath(QStringLiteral("bin/mysqldump"))};
}

QList<ExternalAppInfo> MySQL::externalApps() const { return {tablePlusApp(), Adminer::app()}; }
std::optional<ExternalAppInfo> MySQL::primaryExternalApp() const { return tablePlusApp(); }

// --- MariaDB ---

Mariadb::Mariadb(const StoredService& record, QObject* parent) : MySQL(record, QStringLiteral("/tmp/mariadb-"), parent) {}

std::expected<ExtraService::Launch, QString> Mariadb::prepareLaunch()
{
    const auto f = instanceFolder();
    if (!f)
        return std::unexpected(f.error());
    if (!binaries())
        return std::unexpected(binaries().error());
    writeDefaultConfigFile();
    Launch launch{{binaryPath(QStringLiteral("bin/mariadbd")), QStringLiteral("--defaults-file=") + m_configFile,
                   QStringLiteral("--datadir=") + *f, QStringLiteral("--port=") + storedService().port},
                  {}};
    logLine(launch.commandLine());
    return launch;
}

QStringList Mariadb::initializeArguments() const
{
    // --no-defaults: the distribution's global option files would move the data folder to
    // /var/lib/mysql and the server to another user.
    return {binaryPath(QStringLiteral("scripts/mariadb-install-db")), QStringLiteral("--no-defaults"),
            QStringLiteral("--auth-root-authentication-method=normal"), QStringLiteral("--datadir=.")};
}

std::expected<void, QString> Mariadb::initialize()
{
    if (!needsInitialization())
        return {};
    const auto f = instanceFolder();
    if (!f)
        return std::unexpected(f.error());
    if (!binaries())
        return std::unexpected(binaries().error());
    auto ran = runToEnd(initializeArguments(), *f);
    if (!ran)
        return std::unexpected(ran.error());
    return {};
}

QStringList Mariadb::serverBinaries() const
{
    if (!binaries())
        return {};
    // "bin/mariadb" also matches the running bin/mariadbd.
    return {binaryPath(QStringLiteral("bin/mariadb")), binaryPath(QStringLiteral("bin/mariadb_safe"))};
}

QStringList Mariadb::linkedBinaries() const
{
    if (!binaries())
        return {};
    return {binaryPath(QStringLiteral("bin/mariadb")), binaryPath(QStringLiteral("bin/mariadbd")),
            binaryPath(QStringLiteral("bin/mariadb-dump"))};
}

// --- PostgreSQL ---

PostgreSQL::PostgreSQL(const StoredService& record, QObject* parent) : ExtraService(record, parent)
{
    m_configFile = fileIn(instanceFolder(), QStringLiteral("postgresql.conf"));
}

QString PostgreSQL::defaultConfigText() const
{
    return QStringList{QStringLiteral("listen_addresses = '127.0.0.1'"),
                       QStringLiteral("max_connections = 100"),
                       QStringLiteral("shared_buffers = 128MB"),
                       QStringLiteral("dynamic_shared_memory_type = posix"),
                       QStringLiteral("datestyle = 'iso, mdy'"),
                       QStringLiteral("timezone = 'UTC'"),
                       QStringLiteral("default_text_search_config = 'pg_catalog.english'")}
        .join(u'\n');
}

void PostgreSQL::writeDefaultConfigFile() const
{
    if (!m_configFile.isEmpty())
        writeDefaultFile(m_configFile, defaultConfigText(), QStringLiteral("postgresql.conf"));
}

QString PostgreSQL::initdbLocale()
{
    if (locale_t l = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t(nullptr))) {
        ::freelocale(l);
        return QStringLiteral("en_US.UTF-8");
    }
    return QStringLiteral("C.UTF-8");
}

QStringList PostgreSQL::initdbArguments() const
{
    QStringList args{binaryPath(QStringLiteral("bin/initdb")), QStringLiteral("-D"), instanceFolder().value_or(QString()),
                     QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--encoding=UTF8"),
                     QStringLiteral("--locale=") + initdbLocale()};
    if (storedService().version == QLatin1String("16"))
        args << QStringLiteral("--locale-provider=icu") << QStringLiteral("--icu-locale=en-US")
             << QStringLiteral("--data-checksums");
    return args;
}

std::expected<ExtraService::Launch, QString> PostgreSQL::prepareLaunch()
{
    const auto f = instanceFolder();
    if (!f)
        return std::unexpected(f.error());
    if (!binaries())
        return std::unexpected(binaries().error());
    writeDefaultConfigFile();
    // Loopback only, and no Unix socket: the distribution's socket folder belongs to its
    // own server and user.
    return Launch{{binaryPath(QStringLiteral("bin/postgres")), QStringLiteral("-D"), *f,
                   QStringLiteral("-c"), QStringLiteral("config_file=") + m_configFile, QStringLiteral("-p"),
                   storedService().port, QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                   QStringLiteral("-c"), QStringLiteral("unix_socket_directories=")},
                  {}};
}

bool PostgreSQL::needsInitialization() const
{
    const auto f = instanceFolder();
    return f && !QFileInfo::exists(*f + QStringLiteral("/PG_VERSION"));
}

bool PostgreSQL::postmasterReady(const QString& dataFolder)
{
    // postmaster.pid: pid, data folder, start time, port, socket folder, listen address,
    // shared memory key, then the status: "starting", "ready" or "stopping".
    QFile file(dataFolder + QStringLiteral("/postmaster.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    return lines.size() > 7 && lines.at(7).trimmed() == "ready";
}

std::expected<void, QString> PostgreSQL::initialize()
{
    if (!needsInitialization())
        return {};
    if (!binaries())
        return std::unexpected(binaries().error());
    const auto port = parsePortNumber(storedService().port);
    if (!port || *port == 0)
        return std::unexpected(QStringLiteral("the port %1 is not a port number").arg(storedService().port));
    if (!isPortAvailable(*port))
        return std::unexpected(QStringLiteral("port %1 is already in use by another program").arg(*port));
    if (auto ran = runToEnd(initdbArguments()); !ran)
        return std::unexpected(ran.error());

    // A private run of the server for the two preparation commands.
    auto launch = prepareLaunch();
    if (!launch)
        return std::unexpected(launch.error());
    QProcess server;
    keepOnlyStandardStreams(server);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(launch->arguments.first(), launch->arguments.mid(1));
    if (!server.waitForStarted(10000))
        return std::unexpected(QStringLiteral("postgres could not be started: ") + server.errorString());
    // The port opens before the server takes connections ("the database system is
    // starting up"); the postmaster marks itself ready in its pid file.
    QDeadlineTimer ready(30000);
    while ((isPortAvailable(*port) || !postmasterReady(*instanceFolder())) && !ready.hasExpired()
           && server.state() == QProcess::Running)
        QThread::msleep(100);
    std::expected<void, QString> result;
    if (isPortAvailable(*port) || !postmasterReady(*instanceFolder())) {
        server.waitForFinished(100);
        result = std::unexpected(QStringLiteral("postgres did not start: ")
                                 + QString::fromUtf8(server.readAll()).trimmed().right(1000));
    } else {
        const QString portText = QString::number(*port);
        for (const QStringList& argv :
             {QStringList{binaryPath(QStringLiteral("bin/createuser")), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-p"), portText,
                          QStringLiteral("-s"), QStringLiteral("root")},
              QStringList{binaryPath(QStringLiteral("bin/createdb")), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-p"), portText,
                          QStringLiteral("torvane")}}) {
            if (auto ran = runToEnd(argv); !ran) {
                result = std::unexpected(ran.error());
                break;
            }
        }
    }
    if (server.state() == QProcess::Running) {
        ::kill(pid_t(server.processId()), SIGINT);  // fast shutdown
        if (!server.waitForFinished(30000))
            server.kill();
    }
    if (!result) {
        // initdb only fills an empty folder, so everything in it is this attempt's: clear
        // it, or the next start would find a cluster without the root user and database.
        QDir folder(*instanceFolder());
        for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString path = folder.filePath(name);
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    }
    return result;
}

void PostgreSQL::stop()
{
    // A fast shutdown (SIGINT): the base's SIGTERM alone is a smart shutdown that waits
    // for every client to leave.
    const auto task = process().task();
    if (task && !task->hasExited() && process().isRunning()) {
        ::kill(task->pid(), SIGINT);
    } else if (const auto f = instanceFolder(); f && binaries()) {
        // A server of an earlier run, known only by its own postmaster.pid in F.
        const QStringList argv{binaryPath(QStringLiteral("bin/pg_ctl")), QStringLiteral("stop"), QStringLiteral("-m"),
                               QStringLiteral("fast"), QStringLiteral("-D"), *f};
        if (QFileInfo::exists(*f + QStringLiteral("/postmaster.pid")))
            QThreadPool::globalInstance()->start([argv] { (void)runToEnd(argv, {}, {}, 60000); });
    }
    Service::stop();
}

QStringList PostgreSQL::serverBinaries() const
{
    if (!binaries())
        return {};
    return {binaryPath(QStringLiteral("bin/postgres"))};
}

QStringList PostgreSQL::linkedBinaries() const
{
    if (!binaries())
        return {};
    return {binaryPath(QStringLiteral("bin/psql"))};
}

QList<ExternalAppInfo> PostgreSQL::externalApps() const { return {tablePlusApp(), Adminer::app()}; }
std::optional<ExternalAppInfo> PostgreSQL::primaryExternalApp() const { return tablePlusApp(); }

// --- MongoDB ---

MongoDB::MongoDB(const StoredService& record, QObject* parent) : ExtraService(record, parent)
{
    m_configFile = fileIn(instanceFolder(), QStringLiteral("mongod.conf"));
}

QString MongoDB::defaultConfigText() const
{
    return QStringList{QStringLiteral("net:"), QStringLiteral("   bindIp: 127.0.0.1"), QStringLiteral("storage:"),
                       QStringLiteral("   dbPath: ") + quoted(instanceFolder().value_or(QString()))}
        .join(u'\n');
}

std::expected<ExtraService::Launch, QString> MongoDB::prepareLaunch()
{
    if (!instanceFolder())
        return std::unexpected(instanceFolder().error());
    if (!binaries())
        return std::unexpected(binaries().error());
    writeDefaultFile(m_configFile, defaultConfigText(), QStringLiteral("mongod.conf"));
    return Launch{{serverBinaries().value(0), QStringLiteral("--config"), m_configFile, QStringLiteral("--port"),
                   storedService().port},
                  {}};
}

QStringList MongoDB::serverBinaries() const
{
    if (!binaries())
        return {};
    return {binaryPath(QStringLiteral("bin/mongod-") + machineArchitecture())};
}

QStringList MongoDB::linkedBinaries() const { return serverBinaries(); }
QList<ExternalAppInfo> MongoDB::externalApps() const { return {tablePlusApp()}; }
std::optional<ExternalAppInfo> MongoDB::primaryExternalApp() const { return tablePlusApp(); }

} // namespace zenk
