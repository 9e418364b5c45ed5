#pragma once

#include "services/optional/ExtraService.h"

namespace zenk {

// The database servers. B is the record's binaries folder, F its instance folder, which
// holds both the configuration file and the data. Every server listens on 127.0.0.1 only.

// MySQL ("mysql"): my.cnf in F; prepared with mysqld --initialize-insecure.
class MySQL : public ExtraService {
    Q_OBJECT
public:
    explicit MySQL(const StoredService& record, QObject* parent = nullptr);
    QString configFile() const { return m_configFile; }
    // The seven lines of the default my.cnf (plus the loopback bind), no final line feed.
    QString defaultConfigText() const;
    void writeDefaultConfigFile() const;
    // "/tmp/mysql-<UUID>.sock"
    QString socketPath() const;
    QStringList initializeArguments() const;

    std::expected<Launch, QString> prepareLaunch() override;
    std::expected<void, QString> initialize() override;
    bool needsInitialization() const override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
    QList<ExternalAppInfo> externalApps() const override;
    std::optional<ExternalAppInfo> primaryExternalApp() const override;

protected:
    MySQL(const StoredService& record, const QString& socketPrefix, QObject* parent);
    QString m_configFile;
    QString m_socketPrefix;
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
    std::expected<void, QString> initialize() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
};

// PostgreSQL ("postgresql"): initdb into F, a superuser root and the database the .env
// lines name; stopped with a fast shutdown.
class PostgreSQL : public ExtraService {
    Q_OBJECT
public:
    explicit PostgreSQL(const StoredService& record, QObject* parent = nullptr);
    QString configFile() const { return m_configFile; }
    QString defaultConfigText() const;
    void writeDefaultConfigFile() const;
    // The locale initdb is given: en_US.UTF-8 when the machine has it, else C.UTF-8.
    static QString initdbLocale();
    QStringList initdbArguments() const;
    // Whether the postmaster of `dataFolder` takes connections: its pid file says "ready".
    static bool postmasterReady(const QString& dataFolder);

    std::expected<Launch, QString> prepareLaunch() override;
    std::expected<void, QString> initialize() override;
    bool needsInitialization() const override;
    void stop() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
    QList<ExternalAppInfo> externalApps() const override;
    std::optional<ExternalAppInfo> primaryExternalApp() const override;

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
