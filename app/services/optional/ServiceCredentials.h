#pragma once

#include <QString>

#include <expected>

namespace zenk {

struct StoredService;

// The login of one installed optional service, made when the service is first asked for
// it and kept for as long as the service exists:
//   databases (MySQL, MariaDB, PostgreSQL): user "root" and its password,
//   Redis and Valkey: the password of the default user ("requirepass"),
//   Meilisearch and Typesense: the API key (the password; no user),
//   MinIO and RustFS: the access key (user) and the secret key (password).
// Stored in {base}/config/services/<UUID>.credentials, a 0600 file in a 0700 folder;
// never on a command line and never in a log.
struct ServiceCredentials {
    QString user;
    QString password;
    // Whether the service's own data holds them (the database accounts have been set).
    // Servers that read them at each start (Redis, the search engines, the object
    // stores) need no such step.
    bool applied = false;

    bool operator==(const ServiceCredentials&) const = default;

    // {base}/config/services/, created 0700 when missing.
    static std::expected<QString, QString> folder();
    static QString filePath(const StoredService& record);

    // The stored login of the record, or a new one made from the system's random source
    // and stored before it is returned. An error when the folder or file is not usable
    // (a file that is not this user's own regular file is refused, never read).
    static std::expected<ServiceCredentials, QString> forService(const StoredService& record);
    // Records that the service's data now holds the login.
    static std::expected<void, QString> markApplied(const StoredService& record);
    // Deletes the record's file (the service is being deleted).
    static void remove(const StoredService& record);

    // `length` characters from [A-Za-z0-9], drawn from the system's random source: safe in
    // a .env line, a configuration file, an SQL string and a URL without quoting.
    static QString generateSecret(int length);
};

} // namespace zenk
