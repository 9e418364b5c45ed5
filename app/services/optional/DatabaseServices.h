#pragma once

#include "services/optional/ExtraService.h"

namespace zenk {

// The database servers. B is the record's binaries folder, F its instance folder, which
// holds the configuration file, the data and the server's Unix socket (F lies in the
// user's own 0700 services folder). Every server listens on 127.0.0.1 only, and every
// account that can log in has the service's own password (ServiceCredentials).
//
// Preparing (initialize(), on a worker thread) makes the data folder the first time and
// then sets the accounts' password on a private run of the server that takes no TCP
// connections and listens only on its socket in F. A data folder of an earlier release,
// whose accounts had no password, gets the same step once on its next start; its data
// stays as it is.

// A database server whose data folder holds accounts that log in with the service's
// password (MySQL, MariaDB, PostgreSQL). Preparing makes the data folder when there is none
// and then, once, gives its accounts the password and records that they have it; data made
// by an attempt that failed is left to discardFreshData(). A data folder that was already
// there keeps its data, is said in the log and its bound sites get the login.
class AccountsDatabase : public ExtraService {
    Q_OBJECT
public:
    std::expected<void, QString> initialize() override;
    bool needsInitialization() const override;

protected:
    using ExtraService::ExtraService;
    virtual bool hasDataFolder() const = 0;
    // Makes the data folder (the first start only).
    virtual std::expected<void, QString> createDataFolder() = 0;
    // Gives the accounts the service's password; `freshData`: the folder was just made.
    virtual std::expected<void, QString> applyLogin(bool freshData) = 0;
    virtual void discardFreshData() {}
    // What the log says after the accounts of an existing data folder got the password.
    virtual QString existingDataNote() const = 0;
};

// MySQL ("mysql"): my.cnf in F; prepared with mysqld --initialize-insecure, then secured.
class MySQL : public AccountsDatabase {
    Q_OBJECT
public:
    explicit MySQL(const StoredService& record, QObject* parent = nullptr);
    QString configFile() const { return m_configFile; }
    // The seven lines of the default my.cnf (plus the loopback bind), no final line feed.
    QString defaultConfigText() const;
    void writeDefaultConfigFile() const;
    // "{F}/mysql.sock" ("{F}/mariadb.sock" for MariaDB); "" when F is not usable.
    QString socketPath() const;
    // Where earlier releases put the socket, "/tmp/mysql-<UUID>.sock": a configuration
    // file that still names it is moved to socketPath() on the next start.
    QString formerSocketPath() const;
    // "{F}/zenk-files": the only folder SELECT ... INTO OUTFILE, LOAD DATA and LOAD_FILE()
    // may use (secure_file_priv), made 0700 before the server starts.
    QString serverFilesFolder() const;
    QStringList initializeArguments() const;
    // The private run's argv: no grant tables, no TCP, the socket in F.
    QStringList setupServerArguments() const;
    // The SQL that gives every root account `password` and drops the anonymous accounts
    // (`accounts` as the server quotes them: 'user'@'host'). Sent on the client's stdin.
    static QString secureAccountsSql(const QStringList& accounts, const QString& password);

    std::expected<Launch, QString> prepareLaunch() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
    QList<ExternalAppInfo> externalApps() const override;
    std::optional<ExternalAppInfo> primaryExternalApp() const override;

protected:
    MySQL(const StoredService& record, const QString& program, QObject* parent);
    // The server and the command-line client in B.
    virtual QString serverProgram() const;
    virtual QString clientProgram() const;
    std::expected<void, QString> createDataFolder() override;
    bool hasDataFolder() const override;
    std::expected<void, QString> applyLogin(bool freshData) override;
    QString existingDataNote() const override;
    // The launch's argv: server, options file, data folder, port, socket, and the
    // folder the server may read and write files in.
    QStringList launchArguments() const;
    virtual QStringList serverFilesArguments() const;
    bool makeServerFilesFolder() const;
    // Sets the service's password on every root account and drops anonymous ones.
    std::expected<void, QString> secureAccounts();
    QString m_configFile;
    QString m_program;  // "mysql" or "mariadb"
};

// MariaDB ("mariadb"): as MySQL with its own server, socket and preparation script.
class Mariadb : public MySQL {
    Q_OBJECT
public:
    explicit Mariadb(const StoredService& record, QObject* parent = nullptr);
    // {B}/scripts/mariadb-install-db --no-defaults --auth-root-authentication-method=normal
    // --datadir=. (run in F).
    QStringList initializeArguments() const;

    std::expected<Launch, QString> prepareLaunch() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;

protected:
    QString serverProgram() const override;
    QString clientProgram() const override;
    QStringList serverFilesArguments() const override;
    std::expected<void, QString> createDataFolder() override;
};

// PostgreSQL ("postgresql"): initdb into F with scram-sha-256 for every connection, a
// root that is no superuser (it may make databases) and the database the .env lines
// name, which it owns; the socket folder is F; stopped
// with a fast shutdown.
class PostgreSQL : public AccountsDatabase {
    Q_OBJECT
public:
    explicit PostgreSQL(const StoredService& record, QObject* parent = nullptr);
    QString configFile() const { return m_configFile; }
    QString defaultConfigText() const;
    void writeDefaultConfigFile() const;
    // The locale initdb is given: en_US.UTF-8 when the machine has it, else C.UTF-8.
    static QString initdbLocale();
    // initdb's argv; the superuser's password is read from `passwordFile`.
    QStringList initdbArguments(const QString& passwordFile) const;
    // The private run's argv: no TCP, the socket in F, and `hbaFile` in place of
    // pg_hba.conf.
    QStringList setupServerArguments(const QString& hbaFile) const;
    // The psql script that gives postgres, root and every login role without a password
    // the service's password (and, on a fresh cluster, makes root and the database).
    static QString setPasswordsSql(const QString& password, bool freshCluster);
    // pg_hba.conf with every "trust" method replaced by scram-sha-256; other lines as
    // they are.
    static QString withoutTrust(const QString& hbaText);
    // Whether the postmaster of `dataFolder` takes connections: its pid file says "ready".
    static bool postmasterReady(const QString& dataFolder);

    std::expected<Launch, QString> prepareLaunch() override;
    void stop() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
    QList<ExternalAppInfo> externalApps() const override;
    std::optional<ExternalAppInfo> primaryExternalApp() const override;

protected:
    bool hasDataFolder() const override;
    // initdb into F.
    std::expected<void, QString> createDataFolder() override;
    // The passwords of the roles, set on a private run of the server.
    std::expected<void, QString> applyLogin(bool freshData) override;
    // initdb only fills an empty folder, so everything in it is the failed attempt's.
    void discardFreshData() override;
    QString existingDataNote() const override;

private:
    QString m_configFile;
};

// MongoDB ("mongodb"): creates its data on first start.
class MongoDB : public ExtraService {
    Q_OBJECT
public:
    explicit MongoDB(const StoredService& record, QObject* parent = nullptr);
    QString configFile() const { return m_configFile; }
    QString defaultConfigText() const;
    std::expected<Launch, QString> prepareLaunch() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
    QList<ExternalAppInfo> externalApps() const override;
    std::optional<ExternalAppInfo> primaryExternalApp() const override;

private:
    QString m_configFile;
};

// The desktop database client offered for the databases and caches.
ExternalAppInfo tablePlusApp();

} // namespace zenk
