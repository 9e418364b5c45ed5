#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <memory>
#include <optional>

namespace zenk {

class ExtraService;

// The type string of a stored service ("mysql", "redis", ...).
struct ExtraServiceIdentifier {
    QString rawValue;
    bool operator==(const ExtraServiceIdentifier&) const = default;
};

// The persistent record of one optional service the user installed. A plain value: the
// running service, its folders, the .env lines that connect a site to it and its
// connection URL are derived from it. The list of records lives in config/services.plist
// (ServiceViewModel owns it).
struct StoredService {
    QUuid id;
    ExtraServiceIdentifier type;
    QString name;
    QString port;
    std::optional<QString> peeringPort;
    bool autoStart = true;
    std::optional<bool> secure;
    QString version;
    QString source;
    std::optional<QString> dataPath;

    // The upper-case, hyphenated text of the id: it names the instance folder, the PID
    // file and the MySQL and MariaDB sockets.
    QString uuidText() const;
    bool isSecure() const { return secure.value_or(false); }

    // Records agree when id, port, peering port and name agree.
    bool operator==(const StoredService& other) const;

    // The running-service object for the record, or null for a type outside the table.
    // Created only: not initialised, linked, registered nor started.
    std::unique_ptr<ExtraService> makeService() const;

    // The .env lines (joined by "\n", no final one) that connect a site to the service,
    // with the service's own login (ServiceCredentials, made on first use); "" for a type
    // without lines.
    QString environmentVariables() const;
    // "<scheme>://...:<port>?name=<name>" for the types with a scheme, else "".
    QString connectionURL() const;
    // The sites among `siteFolders` whose .env points at this database or cache (its
    // driver, 127.0.0.1 or localhost, its port) with no password, as binding wrote it
    // before services had one, get the service's password; a password of their own is
    // left alone. Returns the folders whose .env changed.
    QStringList passLoginToBoundSites(const QStringList& siteFolders) const;

    // Where the service's executables are: {user services}/{type}/{version}. The type
    // folder is created; the version folder is the installation's. An error when the
    // user's services folder is not usable or the type or version is not a plain name.
    std::expected<QString, QString> binariesDirectory() const;
    // The instance folder (configuration and data), {user services}/{type}/{UUID}/,
    // created when missing.
    std::expected<QString, QString> configDirectory() const;
    // `dataPath` when set (created with its parents), otherwise configDirectory().
    std::expected<QString, QString> dataDirectory() const;

    // The name lower-cased, blanks as "-", everything outside [a-zA-Z0-9-] removed.
    QString slug() const;
    // "<slug>.<product host label>.<tld>", the tld read afresh from the site configuration.
    QString secureHost() const;

    // The data path a new Typesense record gets ({typesense data}/{UUID}); none for
    // other types.
    static std::optional<QString> typesenseDataPath(const QUuid& id, const ExtraServiceIdentifier& type);

    // Starts the service (clear logs, stale kill, start) and appends it to the shared
    // services registry, which takes ownership. Main thread.
    static void startAndRegister(std::unique_ptr<ExtraService> service);
    // Stops and unregisters the running service of this record, then, once it has ended,
    // deletes a custom data folder (only one inside the user's services folder), the
    // instance folder and the stored login. Main thread.
    void removeServiceAndData() const;
    // The folders and the login alone (what removeServiceAndData() deletes once the
    // service has stopped).
    void removeData() const;

    // The eleven type strings, in the factory's order.
    static QStringList knownTypes();
};

// config/services.plist: an XML property list whose root array holds one dictionary per
// record. Decoding is all or nothing: one bad dictionary fails the whole list.
namespace StoredServiceList {
QByteArray encode(const QList<StoredService>& services);
std::expected<QList<StoredService>, QString> decode(const QByteArray& bytes);
// {base}/config/services.plist
QString filePath();
} // namespace StoredServiceList

// A text usable as one path component: [A-Za-z0-9._+-]+, not "." or "..".
bool isPlainPathComponent(const QString& text);

} // namespace zenk
