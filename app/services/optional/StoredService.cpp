#include "services/optional/StoredService.h"

#include "core/Paths.h"
#include "platform/Log.h"
#include "platform/SaveFile.h"
#include "services/ServicesManager.h"
#include "services/optional/CacheServices.h"
#include "services/optional/DatabaseServices.h"
#include "services/optional/ExtraService.h"
#include "services/optional/ServiceCredentials.h"
#include "sites/KestroConfig.h"
#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceCategory.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <plist/plist.h>

namespace zenk {

bool isPlainPathComponent(const QString& text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    return text != QLatin1String(".") && text != QLatin1String("..") && plain.match(text).hasMatch();
}

QString StoredService::uuidText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

bool StoredService::operator==(const StoredService& other) const
{
    return id == other.id && port == other.port && peeringPort == other.peeringPort && name == other.name;
}

QStringList StoredService::knownTypes()
{
    return {QStringLiteral("mysql"),  QStringLiteral("mariadb"), QStringLiteral("postgresql"), QStringLiteral("mongodb"),
            QStringLiteral("redis"),  QStringLiteral("valkey"),  QStringLiteral("meilisearch"), QStringLiteral("typesense"),
            QStringLiteral("minio"),  QStringLiteral("rustfs"),  QStringLiteral("vortel")};
}

std::unique_ptr<ExtraService> StoredService::makeService() const
{
    const QString& t = type.rawValue;
    if (t == QLatin1String("mysql")) return std::make_unique<MySQL>(*this);
    if (t == QLatin1String("mariadb")) return std::make_unique<Mariadb>(*this);
    if (t == QLatin1String("postgresql")) return std::make_unique<PostgreSQL>(*this);
    if (t == QLatin1String("mongodb")) return std::make_unique<MongoDB>(*this);
    if (t == QLatin1String("redis")) return std::make_unique<Redis>(*this);
    if (t == QLatin1String("valkey")) return std::make_unique<Valkey>(*this);
    if (t == QLatin1String("meilisearch")) return std::make_unique<Meilisearch>(*this);
    if (t == QLatin1String("typesense")) return std::make_unique<Typesense>(*this);
    if (t == QLatin1String("minio")) return std::make_unique<MinIO>(*this);
    if (t == QLatin1String("rustfs")) return std::make_unique<RustFS>(*this);
    if (t == QLatin1String("vortel")) return std::make_unique<Vortel>(*this);
    return nullptr;
}

namespace {

// The types whose .env lines carry the service's own login.
bool hasCredentials(const QString& type)
{
    return type == QLatin1String("mysql") || type == QLatin1String("mariadb") || type == QLatin1String("postgresql")
           || type == QLatin1String("redis") || type == QLatin1String("valkey") || type == QLatin1String("meilisearch")
           || type == QLatin1String("typesense") || type == QLatin1String("minio") || type == QLatin1String("rustfs");
}

} // namespace

QString StoredService::environmentVariables() const
{
    const QString& t = type.rawValue;
    ServiceCredentials login;
    if (hasCredentials(t)) {
        if (auto stored = ServiceCredentials::forService(*this))
            login = *stored;
        else
            logLine(QStringLiteral("The login of %1 cannot be read: %2").arg(name, stored.error()));
    }
    // The databases, caches and the WebSocket server share their lines with the site .env
    // editor.
    if (t == QLatin1String("mysql") || t == QLatin1String("mariadb") || t == QLatin1String("postgresql")
        || t == QLatin1String("mongodb") || t == QLatin1String("redis") || t == QLatin1String("valkey")
        || t == QLatin1String("vortel"))
        return SiteServiceRecord::snippet(t, port, isSecure(), name, login.password);
    if (t == QLatin1String("meilisearch"))
        return QStringList{QStringLiteral("SCOUT_DRIVER=meilisearch"), QStringLiteral("MEILISEARCH_HOST=http://127.0.0.1:") + port,
                           QStringLiteral("MEILISEARCH_KEY=") + login.password}
            .join(u'\n');
    if (t == QLatin1String("typesense"))
        return QStringList{QStringLiteral("SCOUT_DRIVER=typesense"), QStringLiteral("TYPESENSE_API_KEY=") + login.password,
                           QStringLiteral("TYPESENSE_HOST=localhost")}
            .join(u'\n');
    if (t == QLatin1String("minio") || t == QLatin1String("rustfs")) {
        QStringList lines{t == QLatin1String("minio") ? QStringLiteral("# Create a bucket in the MinIO dashboard")
                                                      : QStringLiteral("# Create a bucket in the RustFS dashboard"),
                          QStringLiteral("AWS_BUCKET=zenk-bucket"),
                          QStringLiteral("AWS_ACCESS_KEY_ID=") + login.user,
                          QStringLiteral("AWS_USE_PATH_STYLE_ENDPOINT=true"),
                          QStringLiteral("AWS_SECRET_ACCESS_KEY=") + login.password,
                          QStringLiteral("AWS_DEFAULT_REGION=us-east-1")};
        if (isSecure()) {
            lines << QStringLiteral("AWS_URL=https://") + secureHost() + QStringLiteral("/zenk-bucket")
                  << QStringLiteral("AWS_ENDPOINT=https://") + secureHost();
        } else {
            lines << QStringLiteral("AWS_URL=http://localhost:") + port + QStringLiteral("/zenk-bucket")
                  << QStringLiteral("AWS_ENDPOINT=http://localhost:") + port;
        }
        return lines.join(u'\n');
    }
    return {};
}

QStringList StoredService::passLoginToBoundSites(const QStringList& siteFolders) const
{
    const QString& t = type.rawValue;
    QString driver, hostKey, portKey, passwordKey;
    if (t == QLatin1String("mysql") || t == QLatin1String("mariadb") || t == QLatin1String("postgresql")) {
        driver = t == QLatin1String("postgresql") ? QStringLiteral("pgsql") : QStringLiteral("mysql");
        hostKey = QStringLiteral("DB_HOST");
        portKey = QStringLiteral("DB_PORT");
        passwordKey = QStringLiteral("DB_PASSWORD");
    } else if (t == QLatin1String("redis") || t == QLatin1String("valkey")) {
        hostKey = QStringLiteral("REDIS_HOST");
        portKey = QStringLiteral("REDIS_PORT");
        passwordKey = QStringLiteral("REDIS_PASSWORD");
    } else {
        return {};
    }
    const auto login = ServiceCredentials::forService(*this);
    if (!login)
        return {};
    QStringList changed;
    for (const QString& folder : siteFolders) {
        const QString path = SiteEnvFile::envPath(folder);
        const auto bytes = readFile(path);
        if (!bytes)
            continue;
        const QString text = QString::fromUtf8(*bytes);
        auto valueOf = [&text](const QString& key) -> std::optional<QString> {
            auto v = SiteEnvFile::value(key, text);
            if (!v)
                return std::nullopt;
            QString trimmed = v->trimmed();
            if (trimmed.size() >= 2 && (trimmed.front() == u'"' || trimmed.front() == u'\'') && trimmed.back() == trimmed.front())
                trimmed = trimmed.mid(1, trimmed.size() - 2);
            return trimmed;
        };
        if (!driver.isEmpty() && valueOf(QStringLiteral("DB_CONNECTION")) != driver)
            continue;
        const auto host = valueOf(hostKey);
        if (!host || (*host != QLatin1String("127.0.0.1") && *host != QLatin1String("localhost")) || valueOf(portKey) != port)
            continue;
        const auto current = valueOf(passwordKey);
        if (current && !current->isEmpty() && *current != QLatin1String("null"))
            continue;
        const QString updated = current ? SiteEnvFile::replaceLines(passwordKey, login->password, text)
                                        : SiteEnvFile::appendLine(passwordKey, login->password, text);
        if (auto saved = SiteEnvFile::writeEnvFile(path, updated.toUtf8()); !saved) {
            logLine(QStringLiteral("The site at %1 keeps no password for %2: %3").arg(folder, name, saved.error()));
            continue;
        }
        logLine(QStringLiteral("The site at %1 now has the password of %2 in its .env").arg(folder, name));
        if (const auto exposed = SiteEnvFile::readableByOthers(path))
            logLine(*exposed);
        changed << folder;
    }
    return changed;
}

QString StoredService::connectionURL() const
{
    const QString& t = type.rawValue;
    QString prefix;
    if (t == QLatin1String("mysql")) prefix = QStringLiteral("mysql://root@127.0.0.1:");
    else if (t == QLatin1String("mariadb")) prefix = QStringLiteral("mariadb://root@127.0.0.1:");
    else if (t == QLatin1String("postgresql")) prefix = QStringLiteral("postgresql://postgres@127.0.0.1:");
    else if (t == QLatin1String("mongodb")) prefix = QStringLiteral("mongodb://127.0.0.1:");
    else if (t == QLatin1String("redis") || t == QLatin1String("valkey")) prefix = QStringLiteral("redis://127.0.0.1:");
    else return {};
    // The characters a URL host may hold stay; everything else is percent-encoded.
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name, "!$&'()*+,;=:[]"));
    if (encoded.isEmpty() && !name.isEmpty())
        encoded = QStringLiteral("Torvane%20Zenk");
    return prefix + port + QStringLiteral("?name=") + encoded;
}

std::expected<QString, QString> StoredService::binariesDirectory() const
{
    const QString t = type.rawValue.toLower();
    if (!isPlainPathComponent(t))
        return std::unexpected(QStringLiteral("The service type \"%1\" cannot name a folder.").arg(type.rawValue));
    if (!isPlainPathComponent(version))
        return std::unexpected(QStringLiteral("The version \"%1\" cannot name a folder.").arg(version));
    const auto typeFolder = Paths::sharedServicePath(t);
    if (!typeFolder)
        return std::unexpected(typeFolder.error());
    return *typeFolder + version;
}

std::expected<QString, QString> StoredService::configDirectory() const
{
    const QString t = type.rawValue.toLower();
    if (!isPlainPathComponent(t))
        return std::unexpected(QStringLiteral("The service type \"%1\" cannot name a folder.").arg(type.rawValue));
    if (id.isNull())
        return std::unexpected(QStringLiteral("The service has no id."));
    const auto typeFolder = Paths::sharedServicePath(t);
    if (!typeFolder)
        return std::unexpected(typeFolder.error());
    const QString folder = *typeFolder + uuidText() + u'/';
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("Cannot create the folder ") + folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

std::expected<QString, QString> StoredService::dataDirectory() const
{
    if (dataPath) {
        if (!QDir().mkpath(*dataPath))
            return std::unexpected(QStringLiteral("Cannot create the folder ") + *dataPath);
        return *dataPath;
    }
    return configDirectory();
}

QString StoredService::slug() const
{
    static const QRegularExpression outside(QStringLiteral("[^a-zA-Z0-9-]"));
    QString s = name.toLower();
    s.replace(u' ', u'-');
    s.remove(outside);
    return s;
}

QString StoredService::secureHost() const
{
    return slug() + u'.' + productHostLabel + u'.' + KestroConfig::load().tld;
}

std::optional<QString> StoredService::typesenseDataPath(const QUuid& id, const ExtraServiceIdentifier& type)
{
    if (type.rawValue != QLatin1String("typesense"))
        return std::nullopt;
    const auto folder = Paths::typesenseDataPath();
    if (!folder)
        return std::nullopt;
    return *folder + id.toString(QUuid::WithoutBraces).toUpper();
}

void StoredService::startAndRegister(std::unique_ptr<ExtraService> service)
{
    if (!service)
        return;
    ExtraService* raw = service.release();
    raw->start();
    ServicesManager::shared().appendService(raw);
}

namespace {

// Whether `path` lies inside the user's own services folder (after resolving links).
bool insideUserServices(const QString& path)
{
    const auto root = Paths::userServicesPath();
    if (!root)
        return false;
    const QString canonicalRoot = QFileInfo(*root).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonicalRoot.isEmpty() && !canonical.isEmpty() && canonical.startsWith(canonicalRoot + u'/');
}

} // namespace

void StoredService::removeServiceAndData() const
{
    ServicesManager& manager = ServicesManager::shared();
    Service* running = nullptr;
    for (Service* s : manager.services()) {
        if (s->pidName() == uuidText()) {
            running = s;
            break;
        }
    }
    if (running && running->process().isRunning()) {
        // A server writes its data as it stops, and Redis does not stop at all while it
        // cannot: its folders go once it has ended, or once the stop's own kill is due.
        const StoredService record = *this;
        auto done = std::make_shared<bool>(false);
        auto removeOnce = [record, done] {
            if (*done)
                return;
            *done = true;
            record.removeData();
        };
        QObject::connect(running, &Service::statusChanged, running, [removeOnce](Status status) {
            if (status != Status::active)
                removeOnce();
        });
        QTimer::singleShot(int((Service::stopGracePeriod + 5) * 1000), &manager, removeOnce);
        manager.removeServiceWithPid(uuidText());
        return;
    }
    if (running)
        manager.removeServiceWithPid(uuidText());
    removeData();
}

void StoredService::removeData() const
{
    const auto data = dataDirectory();
    const auto config = configDirectory();
    // A data path is deleted only inside the user's services folder: the list file is
    // outside input and could name any folder.
    if (data && config && QDir::cleanPath(*data) != QDir::cleanPath(*config) && insideUserServices(*data))
        QDir(*data).removeRecursively();
    if (config && !QDir(*config).removeRecursively())
        logLine(QStringLiteral("Cannot delete the folder ") + *config);
    ServiceCredentials::remove(*this);
}

// --- the list file ---

namespace StoredServiceList {

namespace {

struct PlistFree {
    void operator()(plist_t p) const
    {
        if (p)
            plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<QString> stringAt(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    QString text = QString::fromUtf8(value ? value : "");
    free(value);
    return text;
}

std::optional<bool> boolAt(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

} // namespace

QString filePath() { return Paths::configRootPath() + QStringLiteral("services.plist"); }

QByteArray encode(const QList<StoredService>& services)
{
    PlistPtr root(plist_new_array());
    for (const StoredService& s : services) {
        plist_t d = plist_new_dict();
        auto put = [d](const char* key, const QString& value) { plist_dict_set_item(d, key, plist_new_string(value.toUtf8().constData())); };
        put("id", s.uuidText());
        put("type", s.type.rawValue);
        put("name", s.name);
        put("port", s.port);
        if (s.peeringPort)
            put("peeringPort", *s.peeringPort);
        plist_dict_set_item(d, "autoStart", plist_new_bool(s.autoStart));
        if (s.secure)
            plist_dict_set_item(d, "secure", plist_new_bool(*s.secure));
        put("version", s.version);
        put("source", s.source);
        if (s.dataPath)
            put("dataPath", *s.dataPath);
        plist_array_append_item(root.get(), d);
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    QByteArray bytes(xml, int(length));
    plist_to_xml_free(xml);
    return bytes;
}

std::expected<QList<StoredService>, QString> decode(const QByteArray& bytes)
{
    plist_t raw = nullptr;
    if (bytes.isEmpty())
        return std::unexpected(QStringLiteral("The data couldn't be read because it is empty."));
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    PlistPtr root(raw);
    if (!raw || plist_get_node_type(raw) != PLIST_ARRAY)
        return std::unexpected(QStringLiteral("The data couldn't be read because it isn't in the correct format."));
    QList<StoredService> out;
    const uint32_t n = plist_array_get_size(raw);
    for (uint32_t i = 0; i < n; ++i) {
        plist_t d = plist_array_get_item(raw, i);
        auto missing = [i](const char* key) {
            return std::unexpected(QStringLiteral("Entry %1 of the list has no valid \"%2\".").arg(i).arg(QLatin1String(key)));
        };
        if (plist_get_node_type(d) != PLIST_DICT)
            return std::unexpected(QStringLiteral("Entry %1 of the list is not a dictionary.").arg(i));
        StoredService s;
        const auto id = stringAt(d, "id");
        if (!id || QUuid::fromString(*id).isNull())
            return missing("id");
        s.id = QUuid::fromString(*id);
        const auto type = stringAt(d, "type");
        const auto name = stringAt(d, "name");
        const auto port = stringAt(d, "port");
        const auto autoStart = boolAt(d, "autoStart");
        const auto version = stringAt(d, "version");
        const auto source = stringAt(d, "source");
        if (!type) return missing("type");
        if (!name) return missing("name");
        if (!port) return missing("port");
        if (!autoStart) return missing("autoStart");
        if (!version) return missing("version");
        if (!source) return missing("source");
        s.type = {*type};
        s.name = *name;
        s.port = *port;
        s.autoStart = *autoStart;
        s.version = *version;
        s.source = *source;
        // Optional keys: present with the wrong kind is a fault of the whole file too.
        for (const char* key : {"peeringPort", "dataPath"}) {
            if (plist_dict_get_item(d, key) && !stringAt(d, key))
                return missing(key);
        }
        if (plist_dict_get_item(d, "secure") && !boolAt(d, "secure"))
            return missing("secure");
        s.peeringPort = stringAt(d, "peeringPort");
        s.dataPath = stringAt(d, "dataPath");
        s.secure = boolAt(d, "secure");
        out.append(s);
    }
    return out;
}

} // namespace StoredServiceList

} // namespace zenk
