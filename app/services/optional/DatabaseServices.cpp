#include "services/optional/DatabaseServices.h"

#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SaveFile.h"
#include "services/optional/Adminer.h"
#include "services/optional/PortProbes.h"
#include "services/optional/ServiceCredentials.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <functional>
#include <locale.h>
#include <sys/stat.h>
#include <sys/un.h>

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

// A Unix socket's path must fit sockaddr_un (108 bytes with its final zero).
std::expected<void, QString> socketPathFits(const QString& path)
{
    if (path.isEmpty())
        return std::unexpected(QStringLiteral("the service has no folder for its socket"));
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return std::unexpected(QStringLiteral("the socket path %1 is longer than a Unix socket may have (%2 bytes); "
                                              "set ZENK_SHARED_DIR to a shorter folder")
                                   .arg(path)
                                   .arg(sizeof(sockaddr_un::sun_path) - 1));
    return {};
}

// Whether the service's data holds its stored login; false when that cannot be read, so
// that preparing says why.
bool loginApplied(const StoredService& record)
{
    const auto login = ServiceCredentials::forService(record);
    return login && login->applied;
}

// An error text of a step that carried the secret, with the secret masked (a server may
// quote the statement it refused).
QString withoutSecret(QString text, const QString& secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("********"));
    return text;
}

// A run of a server for preparation steps only: started at construction, ended with
// `stopSignal` by stop() or at destruction.
class PrivateServer {
public:
    PrivateServer(const QStringList& argv, int stopSignal) : m_signal(stopSignal)
    {
        reportBlockingWait("a database server's preparation");
        isolateChild(m_process);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(argv.value(0), argv.mid(1));
        m_started = m_process.waitForStarted(10000);
    }
    ~PrivateServer() { (void)stop(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Asks `ready` about every 100 ms while the server runs; false when it ended or did
    // not become ready within `timeoutMs`.
    bool waitUntil(const std::function<bool()>& ready, int timeoutMs = 60000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_started && m_process.state() == QProcess::Running) {
            if (ready())
                return true;
            if (deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(100);  // keeps its output pipe drained
        }
        return false;
    }
    std::expected<void, QString> stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return {};
        ::kill(pid_t(m_process.processId()), m_signal);
        if (m_process.waitForFinished(60000))
            return {};
        m_process.kill();
        m_process.waitForFinished(5000);
        return std::unexpected(QStringLiteral("the server did not stop after its preparation"));
    }
    // The last of what the server printed, and its error when it could not start.
    QString output()
    {
        QString text = QString::fromUtf8(m_process.readAll()).trimmed().right(1000);
        if (!m_started)
            text += m_process.errorString();
        return text;
    }

private:
    QProcess m_process;
    int m_signal;
    bool m_started = false;
};

} // namespace

ExternalAppInfo tablePlusApp() { return {QStringLiteral("TablePlus"), QStringLiteral("Open"), QStringLiteral("tableplus://")}; }

// --- databases with accounts ---

bool AccountsDatabase::needsInitialization() const
{
    if (!instanceFolder())
        return false;
    return !hasDataFolder() || !loginApplied(storedService());
}

std::expected<void, QString> AccountsDatabase::initialize()
{
    if (!needsInitialization())
        return {};
    if (!binaries())
        return std::unexpected(binaries().error());
    const bool fresh = !hasDataFolder();
    if (fresh) {
        if (auto made = createDataFolder(); !made)
            return made;
    }
    auto result = applyLogin(fresh);
    if (result)
        result = ServiceCredentials::markApplied(storedService());
    if (!result && fresh)
        discardFreshData();
    if (result && !fresh) {
        logLine(storedService().name + QStringLiteral(": ") + existingDataNote());
        passLoginToBoundSites();
    }
    return result;
}

// --- MySQL ---

MySQL::MySQL(const StoredService& record, QObject* parent) : MySQL(record, QStringLiteral("mysql"), parent) {}

MySQL::MySQL(const StoredService& record, const QString& program, QObject* parent)
    : AccountsDatabase(record, parent), m_program(program)
{
    m_configFile = fileIn(instanceFolder(), QStringLiteral("my.cnf"));
}

QString MySQL::socketPath() const { return fileIn(instanceFolder(), m_program + QStringLiteral(".sock")); }

QString MySQL::formerSocketPath() const
{
    return QStringLiteral("/tmp/") + m_program + u'-' + storedService().uuidText() + QStringLiteral(".sock");
}

QString MySQL::serverProgram() const { return binaryPath(QStringLiteral("bin/mysqld")); }
QString MySQL::clientProgram() const { return binaryPath(QStringLiteral("bin/mysql")); }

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
    if (m_configFile.isEmpty())
        return;
    writeDefaultFile(m_configFile, defaultConfigText(), QStringLiteral("my.cnf"));
    // A file of an earlier release names the socket in /tmp, where any local user could
    // reach it: it moves into F with the rest of the file kept.
    const auto current = readFile(m_configFile);
    const QByteArray former = quoted(formerSocketPath()).toUtf8();
    if (current && current->contains(former)) {
        QByteArray moved = *current;
        moved.replace(former, quoted(socketPath()).toUtf8());
        if (auto saved = saveToFile(m_configFile, moved, QFile::permissions(m_configFile)); !saved)
            logLine(QStringLiteral("Cannot move the socket of %1 out of /tmp: %2").arg(storedService().name, saved.error()));
    }
}

QString MySQL::serverFilesFolder() const
{
    return fileIn(instanceFolder(), QStringLiteral("zenk-files"));
}

QStringList MySQL::serverFilesArguments() const
{
    // The server runs as the user, and a site's login (its password sits in the site's
    // own files) holds FILE: without this, SELECT ... INTO OUTFILE writes wherever the
    // user may, a PHP file into a parked site included. Import and export stay inside
    // the service's own folder.
    return {QStringLiteral("--secure-file-priv=") + serverFilesFolder()};
}

bool MySQL::makeServerFilesFolder() const
{
    const QString folder = serverFilesFolder();
    if (folder.isEmpty())
        return false;
    const QByteArray bytes = QFile::encodeName(folder);
    if (::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink();
}

QStringList MySQL::launchArguments() const
{
    // The socket is named here too: it overrides a configuration file edited to put it
    // elsewhere; so does the folder the server may read and write files in.
    return QStringList{serverProgram(), QStringLiteral("--defaults-file=") + m_configFile,
                       QStringLiteral("--datadir=") + instanceFolder().value_or(QString()),
                       QStringLiteral("--port=") + storedService().port, QStringLiteral("--socket=") + socketPath()}
        + serverFilesArguments();
}

std::expected<ExtraService::Launch, QString> MySQL::prepareLaunch()
{
    if (const auto basis = launchBasis(false); !basis)
        return std::unexpected(basis.error());
    if (auto fits = socketPathFits(socketPath()); !fits)
        return std::unexpected(fits.error());
    writeDefaultConfigFile();
    if (!makeServerFilesFolder())
        return std::unexpected(QStringLiteral("the folder %1 for the server's files could not be made").arg(serverFilesFolder()));
    return Launch{launchArguments(), {}};
}

QStringList MySQL::initializeArguments() const
{
    const QString f = instanceFolder().value_or(QString());
    const QString b = binaries().value_or(QString());
    // Insecure only until secureAccounts() runs, before the server ever takes a
    // connection.
    return {b + QStringLiteral("/bin/mysqld"), QStringLiteral("--initialize-insecure"), QStringLiteral("--datadir=") + f,
            QStringLiteral("--basedir=") + b, QStringLiteral("--plugin-dir=") + b + QStringLiteral("/lib/plugin"),
            QStringLiteral("--log-error=") + f + QStringLiteral("/error.log"),
            QStringLiteral("--port=") + storedService().port, QStringLiteral("--socket=") + socketPath()};
}

QStringList MySQL::setupServerArguments() const
{
    return QStringList{serverProgram(), QStringLiteral("--defaults-file=") + m_configFile,
                       QStringLiteral("--datadir=") + instanceFolder().value_or(QString()), QStringLiteral("--skip-grant-tables"),
                       QStringLiteral("--skip-networking"), QStringLiteral("--socket=") + socketPath()}
        + serverFilesArguments();
}

bool MySQL::hasDataFolder() const
{
    const auto f = instanceFolder();
    return f && QFileInfo(*f + QStringLiteral("/mysql")).isDir();
}

std::expected<void, QString> MySQL::createDataFolder()
{
    auto ran = runToEnd(initializeArguments());
    if (!ran)
        return std::unexpected(ran.error());
    return {};
}

QString MySQL::secureAccountsSql(const QStringList& accounts, const QString& password)
{
    // Under --skip-grant-tables the session may do anything; FLUSH PRIVILEGES loads the
    // grant tables so that ALTER USER works, and the session keeps its power.
    QString sql = QStringLiteral("FLUSH PRIVILEGES;\n");
    for (const QString& account : accounts) {
        if (account.startsWith(QLatin1String("''@")))
            sql += QStringLiteral("DROP USER ") + account + QStringLiteral(";\n");
        else
            sql += QStringLiteral("ALTER USER ") + account + QStringLiteral(" IDENTIFIED BY '") + password + QStringLiteral("';\n");
    }
    return sql;
}

std::expected<void, QString> MySQL::secureAccounts()
{
    const auto login = ServiceCredentials::forService(storedService());
    if (!login)
        return std::unexpected(login.error());
    const QString socket = socketPath();
    if (auto fits = socketPathFits(socket); !fits)
        return std::unexpected(fits.error());
    writeDefaultConfigFile();
    if (!makeServerFilesFolder())
        return std::unexpected(QStringLiteral("the folder %1 for the server's files could not be made").arg(serverFilesFolder()));
    QFile::remove(socket);
    PrivateServer server(setupServerArguments(), SIGTERM);
    const QStringList client{clientProgram(), QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socket,
                             QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("--batch"),
                             QStringLiteral("--skip-column-names")};
    // The accounts are read before FLUSH PRIVILEGES: afterwards a new session would need
    // the password that some of them may already have (a copied data folder).
    std::expected<QString, QString> listed = std::unexpected(QString());
    const bool up = server.waitUntil([&] {
        if (!QFileInfo::exists(socket))
            return false;
        listed = runToEnd(client, {}, {}, 30000,
                          "SELECT CONCAT(QUOTE(User), '@', QUOTE(Host)) FROM mysql.user "
                          "WHERE User IN ('root', '') AND Host <> '';\n");
        return listed.has_value();
    });
    if (!up)
        return std::unexpected(QStringLiteral("%1 did not start for its password to be set: %2 %3")
                                   .arg(QFileInfo(serverProgram()).fileName(), listed ? QString() : listed.error(), server.output()));
    const QStringList accounts = listed->split(u'\n', Qt::SkipEmptyParts);
    if (!std::any_of(accounts.cbegin(), accounts.cend(), [](const QString& a) { return a.startsWith(QLatin1String("'root'@")); }))
        return std::unexpected(QStringLiteral("the data folder has no root account"));
    const auto set = runToEnd(client, {}, {}, 30000, secureAccountsSql(accounts, login->password).toUtf8());
    if (!set)
        return std::unexpected(withoutSecret(set.error(), login->password));
    return server.stop();
}

std::expected<void, QString> MySQL::applyLogin(bool)
{
    if (auto secured = secureAccounts(); !secured)
        return std::unexpected(QStringLiteral("its root password could not be set: ") + secured.error());
    return {};
}

QString MySQL::existingDataNote() const
{
    return QStringLiteral("the root accounts of a data folder made without the service's password now have it; "
                          "the data is kept");
}

QStringList MySQL::serverBinaries() const
{
    return binariesIn({QStringLiteral("bin/mysqld"), QStringLiteral("bin/mysqld_safe")});
}

QStringList MySQL::linkedBinaries() const
{
    return binariesIn({QStringLiteral("bin/mysql"), QStringLiteral("bin/mysqld"), QStringLiteral("bin/mysqldump")});
}

QList<ExternalAppInfo> MySQL::externalApps() const { return {tablePlusApp(), Adminer::app()}; }
std::optional<ExternalAppInfo> MySQL::primaryExternalApp() const { return tablePlusApp(); }

// --- MariaDB ---

Mariadb::Mariadb(const StoredService& record, QObject* parent) : MySQL(record, QStringLiteral("mariadb"), parent) {}

QString Mariadb::serverProgram() const { return binaryPath(QStringLiteral("bin/mariadbd")); }

QStringList Mariadb::serverFilesArguments() const
{
    // Every folder in the data folder reads as a database to MariaDB; this one is none.
    return MySQL::serverFilesArguments() << QStringLiteral("--ignore-db-dirs=zenk-files");
}
QString Mariadb::clientProgram() const { return binaryPath(QStringLiteral("bin/mariadb")); }

std::expected<ExtraService::Launch, QString> Mariadb::prepareLaunch()
{
    auto launch = MySQL::prepareLaunch();
    if (launch)
        logLine(launch->commandLine());
    return launch;
}

QStringList Mariadb::initializeArguments() const
{
    // --no-defaults: the distribution's global option files would move the data folder to
    // /var/lib/mysql and the server to another user.
    return {binaryPath(QStringLiteral("scripts/mariadb-install-db")), QStringLiteral("--no-defaults"),
            QStringLiteral("--auth-root-authentication-method=normal"), QStringLiteral("--datadir=.")};
}

std::expected<void, QString> Mariadb::createDataFolder()
{
    const auto f = instanceFolder();
    if (!f)
        return std::unexpected(f.error());
    auto ran = runToEnd(initializeArguments(), *f);
    if (!ran)
        return std::unexpected(ran.error());
    return {};
}

QStringList Mariadb::serverBinaries() const
{
    // "bin/mariadb" also matches the running bin/mariadbd.
    return binariesIn({QStringLiteral("bin/mariadb"), QStringLiteral("bin/mariadb_safe")});
}

QStringList Mariadb::linkedBinaries() const
{
    return binariesIn({QStringLiteral("bin/mariadb"), QStringLiteral("bin/mariadbd"), QStringLiteral("bin/mariadb-dump")});
}

// --- PostgreSQL ---

PostgreSQL::PostgreSQL(const StoredService& record, QObject* parent) : AccountsDatabase(record, parent)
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

QStringList PostgreSQL::initdbArguments(const QString& passwordFile) const
{
    QStringList args{binaryPath(QStringLiteral("bin/initdb")), QStringLiteral("-D"), instanceFolder().value_or(QString()),
                     QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--encoding=UTF8"),
                     QStringLiteral("--locale=") + initdbLocale(), QStringLiteral("--auth=scram-sha-256"),
                     QStringLiteral("--pwfile=") + passwordFile};
    if (storedService().version == QLatin1String("16"))
        args << QStringLiteral("--locale-provider=icu") << QStringLiteral("--icu-locale=en-US")
             << QStringLiteral("--data-checksums");
    return args;
}

std::expected<ExtraService::Launch, QString> PostgreSQL::prepareLaunch()
{
    const auto basis = launchBasis(false);
    if (!basis)
        return std::unexpected(basis.error());
    const QString& f = basis->instance;
    if (auto fits = socketPathFits(f + QStringLiteral("/.s.PGSQL.") + storedService().port); !fits)
        return std::unexpected(fits.error());
    writeDefaultConfigFile();
    // Loopback only; the socket in F, for this user alone (the distribution's socket
    // folder belongs to its own server and user).
    return Launch{{binaryPath(QStringLiteral("bin/postgres")), QStringLiteral("-D"), f,
                   QStringLiteral("-c"), QStringLiteral("config_file=") + m_configFile, QStringLiteral("-p"),
                   storedService().port, QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                   QStringLiteral("-c"), QStringLiteral("unix_socket_directories=") + f,
                   QStringLiteral("-c"), QStringLiteral("unix_socket_permissions=0700")},
                  {}};
}

QStringList PostgreSQL::setupServerArguments(const QString& hbaFile) const
{
    const QString f = instanceFolder().value_or(QString());
    return {binaryPath(QStringLiteral("bin/postgres")), QStringLiteral("-D"), f,
            QStringLiteral("-c"), QStringLiteral("config_file=") + m_configFile, QStringLiteral("-p"), storedService().port,
            QStringLiteral("-c"), QStringLiteral("listen_addresses="),
            QStringLiteral("-c"), QStringLiteral("unix_socket_directories=") + f,
            QStringLiteral("-c"), QStringLiteral("unix_socket_permissions=0700"),
            QStringLiteral("-c"), QStringLiteral("hba_file=") + hbaFile};
}

bool PostgreSQL::hasDataFolder() const
{
    const auto f = instanceFolder();
    return f && QFileInfo::exists(*f + QStringLiteral("/PG_VERSION"));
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

QString PostgreSQL::setPasswordsSql(const QString& password, bool freshCluster)
{
    const QString literal = u'\'' + password + u'\'';
    QString sql = QStringLiteral("SET password_encryption = 'scram-sha-256';\n"
                                 "SELECT format('ALTER ROLE %I PASSWORD %L', rolname, ")
                  + literal
                  + QStringLiteral(") FROM pg_authid WHERE rolname IN ('postgres', 'root') OR (rolcanlogin AND rolpassword IS NULL) \\gexec\n");
    // Sites log in as root with the password in their own files: a superuser could run
    // programs as the user (COPY ... TO PROGRAM) and read or write any of the user's
    // files. root owns its databases and may make more, nothing beyond; postgres stays
    // the cluster's superuser. (A cluster of an earlier release keeps its roles as they
    // are: its sites' tables may need what its root had.)
    if (freshCluster)
        sql += QStringLiteral("CREATE ROLE root NOSUPERUSER CREATEDB LOGIN PASSWORD ") + literal + QStringLiteral(";\n")
               + QStringLiteral("CREATE DATABASE torvane OWNER root;\n");
    return sql;
}

QString PostgreSQL::withoutTrust(const QString& hbaText)
{
    static const QRegularExpression trust(QStringLiteral("^(\\s*[^#\\s][^#]*\\s)trust(\\s*(#.*)?)$"));
    QStringList lines = hbaText.split(u'\n');
    for (QString& line : lines) {
        const auto m = trust.match(line);
        if (m.hasMatch())
            line = m.captured(1) + QStringLiteral("scram-sha-256") + m.captured(2);
    }
    return lines.join(u'\n');
}

std::expected<void, QString> PostgreSQL::createDataFolder()
{
    const auto port = parsePortNumber(storedService().port);
    if (!port || *port == 0)
        return std::unexpected(QStringLiteral("the port %1 is not a port number").arg(storedService().port));
    if (!isPortAvailable(*port))
        return std::unexpected(QStringLiteral("port %1 is already in use by another program").arg(*port));
    const auto login = ServiceCredentials::forService(storedService());
    if (!login)
        return std::unexpected(login.error());
    // initdb wants F empty, so the password file lies beside the stored login; it lives
    // only as long as initdb runs.
    const auto folder = ServiceCredentials::folder();
    if (!folder)
        return std::unexpected(folder.error());
    const QString passwordFile = *folder + storedService().uuidText() + QStringLiteral(".pwfile");
    if (auto saved = saveToFile(passwordFile, login->password.toUtf8() + '\n', QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        !saved)
        return std::unexpected(saved.error());
    const auto ran = runToEnd(initdbArguments(passwordFile));
    QFile::remove(passwordFile);
    if (!ran)
        return std::unexpected(ran.error());
    return {};
}

std::expected<void, QString> PostgreSQL::applyLogin(bool freshCluster)
{
    const auto login = ServiceCredentials::forService(storedService());
    if (!login)
        return std::unexpected(login.error());
    const QString f = *instanceFolder();
    if (auto fits = socketPathFits(f + QStringLiteral("/.s.PGSQL.") + storedService().port); !fits)
        return std::unexpected(fits.error());
    // The private run lets this user's own processes in without a password, through the
    // socket in F only (no TCP): that is how a cluster whose roles have other passwords
    // (a copied data folder) or none gets the service's.
    const QString hbaFile = f + QStringLiteral("/zenk-setup-hba.conf");
    if (auto saved = saveToFile(hbaFile, "local all all trust\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner); !saved)
        return std::unexpected(saved.error());
    std::expected<void, QString> result;
    {
        PrivateServer server(setupServerArguments(hbaFile), SIGINT);  // SIGINT: a fast shutdown
        if (!server.waitUntil([&] { return postmasterReady(f); })) {
            result = std::unexpected(QStringLiteral("postgres did not start: ") + server.output());
        } else {
            const QStringList psql{binaryPath(QStringLiteral("bin/psql")), QStringLiteral("-X"), QStringLiteral("-h"), f,
                                   QStringLiteral("-p"), storedService().port, QStringLiteral("-U"), QStringLiteral("postgres"),
                                   QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-v"),
                                   QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-q"), QStringLiteral("-w")};
            if (auto ran = runToEnd(psql, {}, {}, 60000, setPasswordsSql(login->password, freshCluster).toUtf8()); !ran)
                result = std::unexpected(withoutSecret(ran.error(), login->password));
            else
                result = server.stop();
        }
    }
    QFile::remove(hbaFile);
    if (!result)
        return result;
    // Every later start asks every connection for its password.
    const QString hba = f + QStringLiteral("/pg_hba.conf");
    const auto text = readFile(hba);
    if (!text)
        return std::unexpected(text.error());
    const QString scram = withoutTrust(QString::fromUtf8(*text));
    if (scram.toUtf8() != *text) {
        if (auto saved = saveToFile(hba, scram.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner); !saved)
            return std::unexpected(saved.error());
    }
    return {};
}

void PostgreSQL::discardFreshData()
{
    // Cleared, or the next start would find a cluster without the root user and database.
    const auto f = instanceFolder();
    if (!f)
        return;
    QDir folder(*f);
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = folder.filePath(name);
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

QString PostgreSQL::existingDataNote() const
{
    return QStringLiteral("the roles of a cluster made without the service's password (trust) now have it; "
                          "the data is kept");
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

QStringList PostgreSQL::serverBinaries() const { return binariesIn({QStringLiteral("bin/postgres")}); }
QStringList PostgreSQL::linkedBinaries() const { return binariesIn({QStringLiteral("bin/psql")}); }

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
    if (const auto basis = launchBasis(false); !basis)
        return std::unexpected(basis.error());
    writeDefaultFile(m_configFile, defaultConfigText(), QStringLiteral("mongod.conf"));
    return Launch{{serverBinaries().value(0), QStringLiteral("--config"), m_configFile, QStringLiteral("--port"),
                   storedService().port},
                  {}};
}

QStringList MongoDB::serverBinaries() const { return binariesIn({QStringLiteral("bin/mongod-") + machineArchitecture()}); }

QStringList MongoDB::linkedBinaries() const { return serverBinaries(); }
QList<ExternalAppInfo> MongoDB::externalApps() const { return {tablePlusApp()}; }
std::optional<ExternalAppInfo> MongoDB::primaryExternalApp() const { return tablePlusApp(); }

} // namespace zenk
