#include "sites/KestroConfig.h"

#include "sites/SitePaths.h"
#include "platform/SaveFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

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

KestroConfig KestroConfig::load(const QString &folder)
{
    const QString path = folder + QLatin1String("/config.json");
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        return defaultConfig();
    auto bytes = readFile(path);
    if (!bytes)
        return defaultConfig();
    // The file must be valid UTF-8 text before it is decoded.
    QStringDecoder dec(QStringDecoder::Utf8);
    const QString text = dec(*bytes);
    if (dec.hasError())
        return defaultConfig();
    return fromJson(text.toUtf8()).value_or(defaultConfig());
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
    const QByteArray bytes = toJson();
    (void)saveToFile(path, bytes);
}

void KestroConfig::save() const
{
    saveTo(sitepaths::kestroConfigPath());
}

} // namespace zenk
