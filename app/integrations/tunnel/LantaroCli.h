#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QStringList>

#include <expected>
#include <optional>

namespace zenk::tunnel {

struct LantaroServer {
    bool available = false;
    QString key;
    QString region;
    QString plan;
    bool operator==(const LantaroServer&) const = default;
};

struct LantaroDomain {
    QString name;
    QString server;
    bool operator==(const LantaroDomain&) const = default;
};

// The tunnel account as the client reports it. The token never leaves this record: the
// cache keeps only whether one is set.
struct LantaroConfiguration {
    QString token;
    bool hasToken = false;
    QString defaultServer;
    std::optional<QString> defaultDomain;
    QString plan;
    QString version;
    QString latency;
    QList<LantaroServer> servers;
    QList<LantaroDomain> customDomains;

    bool connected() const { return hasToken || !token.isEmpty(); }

    // The client's JSON: required texts token, default_server, plan, version, latency;
    // servers and custom_domains as an object of records or an array (anything else:
    // empty); default_domain missing or null reads as "".
    static std::optional<LantaroConfiguration> decode(const QByteArray& json);
    // "main" becomes "free"; an empty default domain becomes absent.
    void normalize();

    // The settings cache ("lantaro.cachedConfiguration"): the record with "hasToken" in
    // place of the token.
    static constexpr const char* kCacheKey = "lantaro.cachedConfiguration";
    QByteArray encodeForCache() const;
    static std::optional<LantaroConfiguration> decodeCache(const QByteArray& json);
    static std::optional<LantaroConfiguration> cached();
    static void storeInCache(const LantaroConfiguration& configuration);
    static void clearCache();
};

enum class LantaroErrorKind { tokenSaveFailed, jsonDecodingFailed, missingPHPbinary, invalidConfigurationData };

struct LantaroError {
    LantaroErrorKind kind;
    QString payload;
};

// Runs the tunnel client `[php, {bin}/lantaro, words…]` with no shell in between: no
// word (a token, a server key, a domain) can become shell syntax. The token travels on
// standard input, never in the argument list.
class LantaroCli {
public:
    LantaroCli(QString php, QString binFolder);

    // The newest PHP from 8.5 down to 8.2 whose CLI and FPM binaries are both in the bin
    // folder.
    static std::optional<QString> phpBinary(const QString& binFolder);

    const QString& php() const { return m_php; }
    QString clientPath() const;

    // The tunnel service every run of the client talks to (it gets it as
    // ZENK_LANTARO_URL): that environment variable, then the user default "lantaro_url",
    // then https://lantaro.dev, without a trailing "/". An address that is not HTTPS, or
    // plain HTTP to this machine, is passed over: the token must not travel in clear.
    static QString serviceBase();
    static bool isAllowedServiceUrl(const QUrl& url);

    // Blocking: run off the main thread.
    std::expected<LantaroConfiguration, LantaroError> loadConfiguration() const;
    std::expected<void, LantaroError> setToken(const QString& token) const;
    void setDefaultServer(const QString& key) const;
    void setDefaultDomain(const QString& domain, const QString& serverKey) const;
    void clearDefaultDomain() const;

    // The message of a token output: the text after the first "ERROR", up to the next.
    static std::optional<QString> tokenError(const QString& output);

private:
    QString run(const QStringList& words, const QByteArray& input = {}) const;

    QString m_php;
    QString m_binFolder;
};

} // namespace zenk::tunnel
