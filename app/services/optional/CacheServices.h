#pragma once

#include "services/optional/ExtraService.h"

namespace zenk {

// The caches, search engines, object stores and the WebSocket server. Every one listens on
// 127.0.0.1 only; the logins of the caches, search engines and object stores are their own
// (ServiceCredentials) and reach the servers through a 0600 configuration file or their
// environment, never argv.

// Redis ("redis") and Valkey ("valkey"): a configuration file in F written once with
// "bind 127.0.0.1", which each start makes 0600 and gives the service's password
// ("requirepass", an install of an earlier release included); the data (dump.rdb) stays
// in F.
class Redis : public ExtraService {
    Q_OBJECT
public:
    explicit Redis(const StoredService& record, QObject* parent = nullptr);
    QString configFile() const { return m_configFile; }
    void writeDefaultConfigFile() const;
    // The configuration text with every "requirepass" line replaced by one for `password`
    // at its end; the other lines are kept as they are.
    static QString withPassword(const QString& text, const QString& password);
    std::expected<Launch, QString> prepareLaunch() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
    QList<ExternalAppInfo> externalApps() const override;

protected:
    Redis(const StoredService& record, const QString& program, QObject* parent);
    // What both servers' launches need first: the configuration file written once and
    // holding the service's password. F, or why the server is not started.
    std::expected<QString, QString> prepareConfigFile();
    // Writes the password into the configuration file (0600) unless it is there; says so
    // in the log when `earlierFile` (a file of an earlier start) had none.
    std::expected<void, QString> requirePassword(bool earlierFile) const;
    QString m_program;  // "redis" or "valkey"
    QString m_configFile;
};

class Valkey : public Redis {
    Q_OBJECT
public:
    explicit Valkey(const StoredService& record, QObject* parent = nullptr);
    std::expected<Launch, QString> prepareLaunch() override;
};

// MinIO ("minio") and RustFS ("rustfs"): S3 object stores with the service's own access
// key and secret key.
class MinIO : public ExtraService {
    Q_OBJECT
public:
    explicit MinIO(const StoredService& record, QObject* parent = nullptr);
    std::expected<Launch, QString> prepareLaunch() override;
    std::expected<void, QString> initialize() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
};

class RustFS : public ExtraService {
    Q_OBJECT
public:
    explicit RustFS(const StoredService& record, QObject* parent = nullptr);
    // The port plus one; 9001 when the port text is not a whole number.
    static int consolePort(const QString& port);
    std::expected<Launch, QString> prepareLaunch() override;
    std::expected<void, QString> initialize() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
};

class Meilisearch : public ExtraService {
    Q_OBJECT
public:
    explicit Meilisearch(const StoredService& record, QObject* parent = nullptr);
    std::expected<Launch, QString> prepareLaunch() override;
    QStringList serverBinaries() const override;
    QStringList linkedBinaries() const override;
};

class Typesense : public ExtraService {
    Q_OBJECT
public:
    explicit Typesense(const StoredService& record, QObject* parent = nullptr);
    std::expected<Launch, QString> prepareLaunch() override;
    QStringList serverBinaries() const override;
};

// The framework's WebSocket server, run with the newest installed PHP from 8.2 to 8.5.
class Vortel : public ExtraService {
    Q_OBJECT
public:
    explicit Vortel(const StoredService& record, QObject* parent = nullptr);
    // "vortel.zenk.test": the dashboard site's host (always the "test" domain).
    static QString dashboardHost();
    // {bin}/php<MM> of the newest installed version from 8.5 down to 8.2, or the error
    // "Please install PHP version 8.5 and try again.".
    static std::expected<QString, QString> phpBinary();
    bool supportsUpdate() const override { return true; }
    std::expected<Launch, QString> prepareLaunch() override;
    std::expected<void, QString> initialize() override;
    void update() override;
    QStringList serverBinaries() const override;

private:
    // composer update in B; what it said goes to the log under `step`.
    std::expected<void, QString> runComposer(const QString& step);
};

} // namespace zenk
