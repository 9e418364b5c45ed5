/*
 * Runs the tunnel's command-line client through PHP and turns its output into records.
 * loadConfiguration() runs the client, decodes its JSON, normalizes the result and stores a copy
 * without the token in the user defaults, where cached() reads it back without starting a process.
 * The setters start the client the same way through run(), which blocks, and leave the cache as it
 * is. Live and cached JSON share one decoder, which differs only in how the token is given.
 */
#include "integrations/tunnel/LantaroCli.h"

#include "platform/ChildDescriptors.h"
#include "platform/MainThread.h"

#include "core/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace zenk::tunnel {

namespace {

// Takes the list whole or not at all: one record that read refuses makes the result empty, so ten
// servers with one lacking its "plan" give no servers. For an object the values are used and the
// keys dropped.
template <class Record, class Read>
QList<Record> readList(const QJsonValue& value, Read read)
{
    QList<Record> list;
    auto all = [&](auto&& values) {
        QList<Record> out;
        for (const QJsonValue& v : values) {
            auto r = read(v);
            if (!r) return std::optional<QList<Record>>();
            out.append(*r);
        }
        return std::optional<QList<Record>>(out);
    };
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        QList<QJsonValue> values;
        for (auto it = o.begin(); it != o.end(); ++it) values.append(it.value());
        if (auto r = all(values)) return *r;
    } else if (value.isArray()) {
        if (auto r = all(value.toArray())) return *r;
    }
    return list;
}

std::optional<LantaroServer> readServer(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    if (!v.isObject() || !o.value("available").isBool() || !o.value("key").isString() || !o.value("region").isString()
        || !o.value("plan").isString())
        return std::nullopt;
    return LantaroServer{o.value("available").toBool(), o.value("key").toString(), o.value("region").toString(),
                         o.value("plan").toString()};
}

std::optional<LantaroDomain> readDomain(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    if (!v.isObject() || !o.value("name").isString() || !o.value("server").isString()) return std::nullopt;
    return LantaroDomain{o.value("name").toString(), o.value("server").toString()};
}

std::optional<LantaroConfiguration> decodeObject(const QJsonObject& o, bool fromCache)
{
    LantaroConfiguration c;
    // One of these missing or not a text refuses the whole configuration, while bad lists only
    // come out empty.
    for (const char* key : {"default_server", "plan", "version", "latency"}) {
        if (!o.value(QLatin1String(key)).isString()) return std::nullopt;
    }
    if (fromCache) {
        // The cache holds no token, so c.token stays empty on this path and connected() rests on
        // hasToken.
        if (!o.value("hasToken").isBool()) return std::nullopt;
        c.hasToken = o.value("hasToken").toBool();
    } else {
        if (!o.value("token").isString()) return std::nullopt;
        c.token = o.value("token").toString();
        c.hasToken = !c.token.isEmpty();
    }
    c.defaultServer = o.value("default_server").toString();
    c.defaultDomain = o.value("default_domain").toString();   // missing or null: ""
    c.plan = o.value("plan").toString();
    c.version = o.value("version").toString();
    c.latency = o.value("latency").toString();
    c.servers = readList<LantaroServer>(o.value("servers"), readServer);
    c.customDomains = readList<LantaroDomain>(o.value("custom_domains"), readDomain);
    return c;
}

} // namespace

std::optional<LantaroConfiguration> LantaroConfiguration::decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return decodeObject(doc.object(), false);
}

void LantaroConfiguration::normalize()
{
    if (defaultServer == QLatin1String("main")) defaultServer = QStringLiteral("free");
    // decodeObject() gives "" for a missing domain, so this step is what lets callers test for "no
    // default domain" as an absent value.
    if (defaultDomain && defaultDomain->isEmpty()) defaultDomain.reset();
}

QByteArray LantaroConfiguration::encodeForCache() const
{
    QJsonArray servers;
    for (const auto& s : this->servers)
        servers.append(QJsonObject{{"available", s.available}, {"key", s.key}, {"region", s.region}, {"plan", s.plan}});
    QJsonArray domains;
    for (const auto& d : customDomains) domains.append(QJsonObject{{"name", d.name}, {"server", d.server}});
    // connected() also counts hasToken, so a record read from the cache keeps its state when it is
    // stored again.
    QJsonObject o{{"hasToken", connected()}, {"default_server", defaultServer}, {"plan", plan},
                  {"version", version}, {"latency", latency}, {"servers", servers}, {"custom_domains", domains}};
    if (defaultDomain) o.insert("default_domain", *defaultDomain);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<LantaroConfiguration> LantaroConfiguration::decodeCache(const QByteArray& json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return std::nullopt;
    return decodeObject(doc.object(), true);
}

std::optional<LantaroConfiguration> LantaroConfiguration::cached()
{
    const QVariant v = UserDefaults::value(QLatin1String(kCacheKey));
    if (!v.isValid()) return std::nullopt;
    return decodeCache(v.toByteArray());
}

void LantaroConfiguration::storeInCache(const LantaroConfiguration& configuration)
{
    UserDefaults::setValue(QLatin1String(kCacheKey), configuration.encodeForCache());
}

void LantaroConfiguration::clearCache()
{
    UserDefaults::remove(QLatin1String(kCacheKey));
}

LantaroCli::LantaroCli(QString php, QString binFolder) : m_php(std::move(php)), m_binFolder(std::move(binFolder)) {}

std::optional<QString> LantaroCli::phpBinary(const QString& binFolder)
{
    // A version counts only with its FPM binary: with php85 alone and both php84 and php84-fpm
    // present, the result is php84.
    for (const char* digits : {"85", "84", "83", "82"}) {
        const QString php = QDir(binFolder).filePath(QStringLiteral("php") + QLatin1String(digits));
        if (QFileInfo::exists(php) && QFileInfo::exists(php + QStringLiteral("-fpm"))) return php;
    }
    return std::nullopt;
}

QString LantaroCli::clientPath() const
{
    return QDir(m_binFolder).filePath(QStringLiteral("lantaro"));
}

bool LantaroCli::isAllowedServiceUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("::1") || host.startsWith(QLatin1String("127."));
}

QString LantaroCli::serviceBase()
{
    QStringList candidates;
    if (qEnvironmentVariableIsSet("ZENK_LANTARO_URL")) candidates << qEnvironmentVariable("ZENK_LANTARO_URL");
    if (const auto stored = UserDefaults::stringValue(QStringLiteral("lantaro_url"))) candidates << *stored;
    // The first allowed candidate wins, so a refused environment value falls through to the user
    // default and not straight to the built-in address.
    for (QString candidate : std::as_const(candidates)) {
        candidate = candidate.trimmed();
        while (candidate.endsWith(QLatin1Char('/'))) candidate.chop(1);
        if (isAllowedServiceUrl(QUrl(candidate))) return candidate;
    }
    return QStringLiteral("https://lantaro.dev");
}

// Returns the client's standard output, or an empty text when PHP could not be started within 10
// seconds. loadConfiguration() and setToken() judge the run by that text; the exit code and
// standard error are not passed on.
QString LantaroCli::run(const QStringList& words, const QByteArray& input) const
{
    reportBlockingWait("the sharing client");
    QProcess process;
    // Keeps messages on standard error out of the text that is decoded as JSON.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QDir(m_binFolder).absolutePath() + QLatin1Char(':') + env.value("PATH"));
    // The client reads only its environment; the user default reaches it here.
    env.insert(QStringLiteral("ZENK_LANTARO_URL"), serviceBase());
    process.setProcessEnvironment(env);
    isolateChild(process);
    process.start(m_php, QStringList{clientPath()} + words);
    if (!process.waitForStarted(10000)) return {};
    process.write(input);
    // Ends the client's input once the written bytes are sent; a client that reads to the end of
    // its input would otherwise keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QByteArray out = process.readAllStandardOutput();
    return QString::fromUtf8(out);
}

std::expected<LantaroConfiguration, LantaroError> LantaroCli::loadConfiguration() const
{
    const QString output = run({QStringLiteral("info"), QStringLiteral("--servers"), QStringLiteral("--custom-domains"),
                                QStringLiteral("--json")});
    auto configuration = LantaroConfiguration::decode(output.toUtf8());
    if (!configuration) {
        qWarning().noquote() << "Failed to decode the tunnel client's configuration";
        // The raw output goes along as the payload; the earlier cache entry is kept.
        return std::unexpected(LantaroError{LantaroErrorKind::jsonDecodingFailed, output});
    }
    // Comes before storing, so the cache also holds "free" in place of "main".
    configuration->normalize();
    LantaroConfiguration::storeInCache(*configuration);
    return *configuration;
}

std::optional<QString> LantaroCli::tokenError(const QString& output)
{
    const qsizetype first = output.indexOf(QLatin1String("ERROR"));
    if (first < 0) return std::nullopt;
    const qsizetype from = first + 5;
    const qsizetype next = output.indexOf(QLatin1String("ERROR"), from);
    // In "ERROR bad ERROR x" from is 5 and next is 10, so the five characters " bad " are taken
    // and trimmed to "bad". Without a second "ERROR" the length -1 takes the rest.
    return output.mid(from, next < 0 ? -1 : next - from).trimmed();
}

std::expected<void, LantaroError> LantaroCli::setToken(const QString& token) const
{
    const QString output = run({QStringLiteral("token"), QStringLiteral("--no-interaction")}, token.toUtf8() + '\n');
    if (const auto message = tokenError(output)) return std::unexpected(LantaroError{LantaroErrorKind::tokenSaveFailed, *message});
    return {};
}

void LantaroCli::setDefaultServer(const QString& key) const
{
    // The output is dropped, and cached() gives the old server until loadConfiguration() stores a
    // new record.
    run({QStringLiteral("default-server"), key, QStringLiteral("--silent")});
}

void LantaroCli::setDefaultDomain(const QString& domain, const QString& serverKey) const
{
    // The option and its value form one argument, so an odd key cannot be read as an option of its
    // own.
    run({QStringLiteral("default-domain"), domain, QStringLiteral("--server=") + serverKey, QStringLiteral("--silent")});
}

void LantaroCli::clearDefaultDomain() const
{
    run({QStringLiteral("default-domain:clear"), QStringLiteral("--silent")});
}

} // namespace zenk::tunnel
