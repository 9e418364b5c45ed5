#pragma once

#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// The five groups in which a service is picked, each standing for catalogue category texts.
enum class AvailableServiceCategory { database, cacheAndQueue, broadcasting, search, storage };
QString rawValue(AvailableServiceCategory category);
// Exactly one of the five raw values (case-sensitive).
std::optional<AvailableServiceCategory> availableServiceCategory(const QString& raw);
QList<AvailableServiceCategory> allAvailableServiceCategories();
// "database" | "cache", "queue" | "realtime" | "search" | "storage"
QStringList catalogueCategories(AvailableServiceCategory category);

// One installable version of an optional service: an element of the services host's
// catalogue, or a server the distribution has installed on this machine (then its
// `source` is the server's file URL and installing it links the distribution's programs
// into the binaries folder instead of downloading).
class AvailableService : public QObject {
    Q_OBJECT
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY downloadingChanged)
public:
    AvailableService() = default;

    QString type, label, version, defaultPort, source;
    QStringList categories;
    // For an entry of this machine: path inside the binaries folder → the distribution's file.
    QMap<QString, QString> systemLinks;

    // An entry for one catalogue element, or null when its "type" is not one of
    // `supportedTypes` (exact comparison). Values are read as text: strings as they are,
    // numbers in decimal, booleans as "true"/"false", anything else as "".
    static std::shared_ptr<AvailableService> fromJson(const QJsonValue& element, const QStringList& supportedTypes);

    double downloadProgress() const { return m_downloadProgress; }
    bool downloading() const { return m_downloading; }
    bool isFromSystem() const { return !systemLinks.isEmpty(); }

    // {user services}/{type}/{version}; the type folder is created.
    std::expected<QString, QString> binariesDirectory() const;
    // "RELEASE." dropped; "v" in front of a version that starts with a digit and has no "-".
    QString displayVersion() const;
    // Identity in lists: type and version.
    bool sameEntry(const AvailableService& other) const { return type == other.type && version == other.version; }

    // Installs the entry unless its folder exists: links the distribution's programs, or
    // downloads the archive (https, or http to a loopback host), checks it against the
    // catalogue's "sha256" when given, unpacks it safely and makes its files executable.
    // The completion runs on the main thread with "" or the error.
    using Progress = std::function<void(double)>;
    void install(Progress progress, std::function<void(const QString& error)> completion);
    // Links the distribution's programs into the binaries folder (synchronous).
    std::expected<void, QString> installFromSystem() const;

    QString sha256;  // the catalogue's checksum of the archive, when it gives one

signals:
    void downloadProgressChanged();
    void downloadingChanged();

private:
    void setDownloading(bool value);
    void setDownloadProgress(double value);

    double m_downloadProgress = 0;
    bool m_downloading = false;
};

using AvailableServicePtr = std::shared_ptr<AvailableService>;

// What this machine offers: the servers its distribution installed, and for each type it
// cannot offer, the reason (the Debian package that provides it, or that none does).
struct SystemServiceCatalogue {
    QList<AvailableServicePtr> entries;
    struct Missing {
        QString type;
        QString label;
        QString reason;
        bool operator==(const Missing&) const = default;
    };
    QList<Missing> missing;

    // Looks below `root` ("/" normally; tests pass a folder with stand-in programs).
    static SystemServiceCatalogue detect(const QString& root = QStringLiteral("/"));
};

} // namespace zenk
