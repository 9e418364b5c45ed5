#include "sites/KestroConfig.h"

#include "sites/SitePaths.h"
#include "platform/SaveFile.h"
#include "platform/UnreadableFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <expected>

namespace zenk {

std::optional<KestroConfig> KestroConfig::fromJson(const QByteArray &json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();

    const QJsonValue tld = o.value(QLatin1String("tld"));
    const QJsonValue loopback = o.value(QLatin1String("loopback"));
    const QJsonValue paths = o.value(QLatin1String("paths"));
    if (!tld.isString() || !loopback.isString() || !paths.isArray())
        return std::nullopt;

    KestroConfig c;
    c.tld = tld.toString();
    c.loopback = loopback.toString();
    const QJsonValue share = o.value(QLatin1String("share-tool"));
    if (share.isUndefined() || share.isNull())
        c.shareTool.reset();
    else if (share.isString())
        c.shareTool = share.toString();
    else
        return std::nullopt;

    c.paths.clear();
    for (const QJsonValue &p : paths.toArray()) {
        if (!p.isString())
            return std::nullopt;
        c.paths << p.toString();
    }
    return c;
}

QByteArray KestroConfig::toJson() const
{
    QJsonObject o;
    o.insert(QLatin1String("tld"), tld);
    o.insert(QLatin1String("loopback"), loopback);
    if (shareTool)
        o.insert(QLatin1String("share-tool"), *shareTool);
    o.insert(QLatin1String("paths"), QJsonArray::fromStringList(paths));
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

namespace {

const QString kDefaultsInUse = QStringLiteral(
    "No folder is parked and the local domain is .test, so the sites of the parked folders answer "
    "\"404 Not Found\" until the file is repaired or a folder is parked again.");

// The record the bytes hold, or why they hold none.
std::expected<KestroConfig, QString> parse(const QByteArray &bytes)
{
    // The file must be valid UTF-8 text before it is decoded.
    const auto text = utf8Text(bytes);
    if (!text)
        return std::unexpected(text.error());
    const QByteArray &json = *text;
    if (auto config = KestroConfig::fromJson(json))
        return *config;
    QJsonParseError err{};
    QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("%1 at offset %2").arg(err.errorString()).arg(err.offset));
    return std::unexpected(
        QStringLiteral("it lacks \"tld\", \"loopback\" or \"paths\", or one of them has the wrong type"));
}

QString whyNotParsed(const QByteArray &bytes)
{
    const auto config = parse(bytes);
    return config ? QString() : config.error();
}

} // namespace

KestroConfig KestroConfig::load(const QString &folder)
{
    const QString path = folder + QLatin1String("/config.json");
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        return defaultConfig();
    auto bytes = readFile(path);
    if (!bytes)
        return defaultConfig();
    const auto config = parse(*bytes);
    if (config)
        return *config;
    // Every site depends on this file: the user is told which file it is and where its
    // bytes are kept (once, however often it is read while broken).
    (void)setAsideUnreadableFile(path, KeepUnreadable::copy, config.error(), kDefaultsInUse);
    return defaultConfig();
}

KestroConfig KestroConfig::load()
{
    return load(sitepaths::kestroConfigPath());
}

void KestroConfig::saveTo(const QString &folder) const
{
    const QString path = folder + QLatin1String("/config.json");
    if (!QFileInfo::exists(path))
        return; // never created here
    // A file that does not parse is kept before it is replaced, and left alone when it
    // cannot be kept.
    if (!keepUnparsedBeforeReplacing(path, whyNotParsed, kDefaultsInUse))
        return;
    const QByteArray bytes = toJson();
    (void)saveToFile(path, bytes);
}

void KestroConfig::save() const
{
    saveTo(sitepaths::kestroConfigPath());
}

} // namespace zenk
