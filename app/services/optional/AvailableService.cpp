#include "services/optional/AvailableService.h"

#include "core/Paths.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SaveFile.h"
#include "runtimes/ArchiveExtractor.h"
#include "runtimes/RuntimeEndpoints.h"
#include "services/optional/ExtraService.h"
#include "services/optional/StoredService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

namespace zenk {

QString rawValue(AvailableServiceCategory c)
{
    switch (c) {
    case AvailableServiceCategory::database: return QStringLiteral("database");
    case AvailableServiceCategory::cacheAndQueue: return QStringLiteral("cacheAndQueue");
    case AvailableServiceCategory::broadcasting: return QStringLiteral("broadcasting");
    case AvailableServiceCategory::search: return QStringLiteral("search");
    case AvailableServiceCategory::storage: return QStringLiteral("storage");
    }
    return {};
}

QList<AvailableServiceCategory> allAvailableServiceCategories()
{
    return {AvailableServiceCategory::database, AvailableServiceCategory::cacheAndQueue, AvailableServiceCategory::broadcasting,
            AvailableServiceCategory::search, AvailableServiceCategory::storage};
}

std::optional<AvailableServiceCategory> availableServiceCategory(const QString& raw)
{
    for (AvailableServiceCategory c : allAvailableServiceCategories()) {
        if (rawValue(c) == raw)
            return c;
    }
    return std::nullopt;
}

QStringList catalogueCategories(AvailableServiceCategory c)
{
    switch (c) {
    case AvailableServiceCategory::database: return {QStringLiteral("database")};
    case AvailableServiceCategory::cacheAndQueue: return {QStringLiteral("cache"), QStringLiteral("queue")};
    case AvailableServiceCategory::broadcasting: return {QStringLiteral("realtime")};
    case AvailableServiceCategory::search: return {QStringLiteral("search")};
    case AvailableServiceCategory::storage: return {QStringLiteral("storage")};
    }
    return {};
}

namespace {

QString textOf(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'f', -1);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

} // namespace

std::shared_ptr<AvailableService> AvailableService::fromJson(const QJsonValue& element, const QStringList& supportedTypes)
{
    const QJsonObject o = element.toObject();
    const QString type = textOf(o.value(QLatin1String("type")));
    if (!supportedTypes.contains(type))
        return nullptr;
    auto entry = std::make_shared<AvailableService>();
    entry->type = type;
    entry->label = textOf(o.value(QLatin1String("label")));
    entry->version = textOf(o.value(QLatin1String("version")));
    entry->defaultPort = textOf(o.value(QLatin1String("default_port")));
    entry->source = textOf(o.value(QLatin1String("download_path")));
    entry->sha256 = textOf(o.value(QLatin1String("sha256"))).toLower();
    const QJsonValue categories = o.value(QLatin1String("categories"));
    if (categories.isArray()) {
        for (const QJsonValue& c : categories.toArray())
            entry->categories.append(textOf(c));
    }
    return entry;
}

std::expected<QString, QString> AvailableService::binariesDirectory() const
{
    StoredService probe;
    probe.type = {type};
    probe.version = version;
    return probe.binariesDirectory();
}

QString AvailableService::displayVersion() const
{
    QString v = version;
    if (v.startsWith(QLatin1String("RELEASE.")))
        v = v.mid(8);
    if (!v.isEmpty() && v.at(0).isDigit() && !v.contains(u'-'))
        return u'v' + v;
    return v;
}

void AvailableService::setDownloading(bool value)
{
    if (m_downloading == value)
        return;
    m_downloading = value;
    emit downloadingChanged();
}

void AvailableService::setDownloadProgress(double value)
{
    if (m_downloadProgress == value)
        return;
    m_downloadProgress = value;
    emit downloadProgressChanged();
}

std::expected<void, QString> AvailableService::installFromSystem() const
{
    const auto folder = binariesDirectory();
    if (!folder)
        return std::unexpected(folder.error());
    for (auto it = systemLinks.cbegin(); it != systemLinks.cend(); ++it) {
        const QString link = *folder + u'/' + it.key();
        if (QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() == it.value())
            continue;
        QDir().mkpath(QFileInfo(link).absolutePath());
        QFile::remove(link);
        if (!QFile::link(it.value(), link))
            return std::unexpected(QStringLiteral("Cannot link %1 to %2").arg(link, it.value()));
    }
    return {};
}

namespace {

QNetworkAccessManager& network()
{
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    return *manager;
}

// Every file of an installation is made executable, in-process (no shell sees the path).
void makeFilesExecutable(const QString& folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isSymLink())
            continue;
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    }
}

} // namespace

void AvailableService::install(Progress progress, std::function<void(const QString&)> completion)
{
    const auto folder = binariesDirectory();
    if (!folder) {
        completion(folder.error());
        return;
    }
    if (QFileInfo(*folder).isDir() && !isFromSystem()) {
        logLine(QStringLiteral("Service already installed."));
        completion({});
        return;
    }
    if (isFromSystem()) {
        const auto linked = installFromSystem();
        completion(linked ? QString() : linked.error());
        return;
    }
    const QUrl url(source);
    if (!url.isValid() || !RuntimeEndpoints::isAllowed(url)) {
        completion(QStringLiteral("Failed to download %1: the address is not an https address").arg(label));
        return;
    }
    const QString archive = QDir::cleanPath(*folder + QStringLiteral("/..")) + u'/' + version + QStringLiteral(".zip");
    setDownloading(true);
    setDownloadProgress(0);
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network().get(request);
    QObject::connect(reply, &QNetworkReply::downloadProgress, this, [this, progress](qint64 received, qint64 total) {
        if (total <= 0)
            return;
        const double fraction = double(received) / double(total);
        if (progress)
            progress(fraction);
        setDownloadProgress(fraction);
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, archive, dest = *folder, completion] {
        reply->deleteLater();
        auto fail = [this, completion](const QString& error) {
            setDownloading(false);
            completion(error);
        };
        if (reply->error() != QNetworkReply::NoError) {
            logLine(QStringLiteral("Request error: ") + reply->errorString());
            fail(QStringLiteral("Failed to download ") + label);
            return;
        }
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            fail(QStringLiteral("Failed to download ") + label);
            return;
        }
        const QByteArray body = reply->readAll();
        if (body.isEmpty()) {
            fail(QStringLiteral("Failed to download ") + label);
            return;
        }
        if (!sha256.isEmpty() && QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() != sha256.toLatin1()) {
            fail(QStringLiteral("Failed to download %1: the archive does not match its checksum").arg(label));
            return;
        }
        if (auto saved = saveToFile(archive, body); !saved) {
            fail(QStringLiteral("Failed to download %1: %2").arg(label, saved.error()));
            return;
        }
        setDownloading(true);
        QPointer<AvailableService> guard(this);
        QThreadPool::globalInstance()->start([guard, archive, dest, completion] {
            QString error;
            if (!QDir().mkpath(dest)) {
                error = QStringLiteral("Cannot create ") + dest;
            } else if (auto unpacked = ArchiveExtractor::extract(archive, dest); !unpacked) {
                error = unpacked.error();
            } else {
                QFile::remove(archive);
                makeFilesExecutable(dest);
            }
            if (!error.isEmpty())
                logLine(QStringLiteral("Extraction of ZIP archive failed with error:") + error);
            runOnMain([guard, error, completion] {
                if (guard)
                    guard->setDownloading(false);
                completion(error);
            });
        });
    });
}

// --- this machine's servers ---

namespace {

struct SystemSpec {
    QString type;
    QString label;
    QStringList categories;
    QString port;
    QString package;  // empty: Debian packages no such server
};

QString probeVersion(const QString& program, const QString& pattern)
{
    const auto out = runToEnd({program, QStringLiteral("--version")}, {}, {}, 20000);
    if (!out)
        return {};
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(*out);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

SystemServiceCatalogue SystemServiceCatalogue::detect(const QString& rootFolder)
{
    SystemServiceCatalogue catalogue;
    const QString root = QDir::cleanPath(rootFolder) == QLatin1String("/") ? QString() : QDir::cleanPath(rootFolder);
    auto at = [&](const QString& rel) { return root + u'/' + rel; };
    auto isProgram = [&](const QString& rel) { return QFileInfo(at(rel)).isExecutable() && QFileInfo(at(rel)).isFile(); };

    auto offer = [&](const SystemSpec& spec, const QString& version, const QString& server, const QMap<QString, QString>& wanted) {
        if (!isPlainPathComponent(version)) {
            catalogue.missing.append({spec.type, spec.label, QStringLiteral("%1 is installed, but its version could not be read.").arg(spec.label)});
            return;
        }
        auto entry = std::make_shared<AvailableService>();
        entry->type = spec.type;
        entry->label = spec.label;
        entry->categories = spec.categories;
        entry->version = version;
        entry->defaultPort = spec.port;
        entry->source = QUrl::fromLocalFile(at(server)).toString();
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            if (QFileInfo::exists(at(it.value())))
                entry->systemLinks.insert(it.key(), at(it.value()));
        }
        catalogue.entries.append(entry);
    };
    auto missingPackage = [&](const SystemSpec& spec) {
        catalogue.missing.append({spec.type, spec.label,
                                  spec.package.isEmpty()
                                      ? QStringLiteral("Debian packages no %1 server; it comes from the services host.").arg(spec.label)
                                      : QStringLiteral("Install the Debian package %1 to add %2.").arg(spec.package, spec.label)});
    };

    // MySQL: Debian's mysqld is MariaDB's server under another name.
    const SystemSpec mysql{QStringLiteral("mysql"), QStringLiteral("MySQL"), {QStringLiteral("database")}, QStringLiteral("3306"), {}};
    if (isProgram(QStringLiteral("usr/sbin/mysqld"))
        && !QFileInfo(at(QStringLiteral("usr/sbin/mysqld"))).canonicalFilePath().endsWith(QLatin1String("mariadbd"))) {
        offer(mysql, probeVersion(at(QStringLiteral("usr/sbin/mysqld")), QStringLiteral("Ver\\s+([0-9]+\\.[0-9]+\\.[0-9]+)")),
              QStringLiteral("usr/sbin/mysqld"),
              {{QStringLiteral("bin/mysqld"), QStringLiteral("usr/sbin/mysqld")},
               {QStringLiteral("bin/mysql"), QStringLiteral("usr/bin/mysql")},
               {QStringLiteral("bin/mysqldump"), QStringLiteral("usr/bin/mysqldump")},
               {QStringLiteral("lib/plugin"), QStringLiteral("usr/lib/mysql/plugin")}});
    } else {
        catalogue.missing.append({mysql.type, mysql.label,
                                  QStringLiteral("Debian packages no MySQL server (its mysqld is MariaDB's); add MariaDB instead.")});
    }

    const SystemSpec mariadb{QStringLiteral("mariadb"), QStringLiteral("MariaDB"), {QStringLiteral("database")}, QStringLiteral("3306"),
                             QStringLiteral("mariadb-server")};
    if (isProgram(QStringLiteral("usr/sbin/mariadbd")) && isProgram(QStringLiteral("usr/bin/mariadb-install-db"))) {
        offer(mariadb, probeVersion(at(QStringLiteral("usr/sbin/mariadbd")), QStringLiteral("Ver\\s+([0-9]+\\.[0-9]+\\.[0-9]+)")),
              QStringLiteral("usr/sbin/mariadbd"),
              {{QStringLiteral("bin/mariadbd"), QStringLiteral("usr/sbin/mariadbd")},
               {QStringLiteral("bin/mariadb"), QStringLiteral("usr/bin/mariadb")},
               {QStringLiteral("bin/mariadb-dump"), QStringLiteral("usr/bin/mariadb-dump")},
               {QStringLiteral("bin/mariadb_safe"), QStringLiteral("usr/bin/mariadbd-safe")},
               {QStringLiteral("scripts/mariadb-install-db"), QStringLiteral("usr/bin/mariadb-install-db")},
               {QStringLiteral("lib/plugin"), QStringLiteral("usr/lib/mysql/plugin")}});
    } else {
        missingPackage(mariadb);
    }

    const SystemSpec postgresql{QStringLiteral("postgresql"), QStringLiteral("PostgreSQL"), {QStringLiteral("database")},
                                QStringLiteral("5432"), QStringLiteral("postgresql")};
    int newest = -1;
    const QStringList majors = QDir(at(QStringLiteral("usr/lib/postgresql"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& major : majors) {
        bool ok = false;
        const int n = major.toInt(&ok);
        if (ok && n > newest && isProgram(QStringLiteral("usr/lib/postgresql/%1/bin/postgres").arg(n))
            && isProgram(QStringLiteral("usr/lib/postgresql/%1/bin/initdb").arg(n)))
            newest = n;
    }
    if (newest >= 0) {
        const QString bin = QStringLiteral("usr/lib/postgresql/%1/bin/").arg(newest);
        QMap<QString, QString> links;
        for (const QString& program : {QStringLiteral("postgres"), QStringLiteral("initdb"), QStringLiteral("pg_ctl"),
                                       QStringLiteral("createuser"), QStringLiteral("createdb"), QStringLiteral("psql")})
            links.insert(QStringLiteral("bin/") + program, bin + program);
        offer(postgresql, QString::number(newest), bin + QStringLiteral("postgres"), links);
    } else {
        missingPackage(postgresql);
    }

    for (const SystemSpec& kv : {SystemSpec{QStringLiteral("redis"), QStringLiteral("Redis"), {QStringLiteral("cache"), QStringLiteral("queue")},
                                            QStringLiteral("6379"), QStringLiteral("redis-server")},
                                 SystemSpec{QStringLiteral("valkey"), QStringLiteral("Valkey"), {QStringLiteral("cache"), QStringLiteral("queue")},
                                            QStringLiteral("6379"), QStringLiteral("valkey-server (Debian 13 and later)")}}) {
        const QString server = QStringLiteral("usr/bin/") + kv.type + QStringLiteral("-server");
        if (isProgram(server)) {
            offer(kv, probeVersion(at(server), QStringLiteral("v=([0-9]+\\.[0-9]+\\.[0-9]+)")), server,
                  {{QStringLiteral("bin/") + kv.type + QStringLiteral("-server"), server},
                   {QStringLiteral("bin/") + kv.type + QStringLiteral("-cli"), QStringLiteral("usr/bin/") + kv.type + QStringLiteral("-cli")}});
        } else {
            missingPackage(kv);
        }
    }

    for (const SystemSpec& none : {SystemSpec{QStringLiteral("mongodb"), QStringLiteral("MongoDB"), {}, {}, {}},
                                   SystemSpec{QStringLiteral("meilisearch"), QStringLiteral("Meilisearch"), {}, {}, {}},
                                   SystemSpec{QStringLiteral("typesense"), QStringLiteral("Typesense"), {}, {}, {}},
                                   SystemSpec{QStringLiteral("minio"), QStringLiteral("MinIO"), {}, {}, {}},
                                   SystemSpec{QStringLiteral("rustfs"), QStringLiteral("RustFS"), {}, {}, {}},
                                   SystemSpec{QStringLiteral("vortel"), QStringLiteral("Vortel"), {}, {}, {}}})
        missingPackage(none);
    return catalogue;
}

} // namespace zenk
