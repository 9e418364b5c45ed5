/*
 * Checks a signed token in stages and lets it through once. The signature is compared before the
 * body is decoded, so JSON is parsed only from a body signed with the key. The claims must then
 * match the caller's origin and site and a short expiry range. Last, under the lock, the token is
 * looked up among those already used and recorded there.
 */
#include "api/StudioSocketAuth.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrl>

namespace zenk {

namespace {

bool isLowerHex64(const QByteArray& text)
{
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool constantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are collected over the full length without an early exit, so the time taken does
    // not show where the first one is.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

bool isPlainOrigin(const QString& origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    if (url.host().isEmpty()) return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
    return true;
}

} // namespace

StudioSocketAuth::StudioSocketAuth(QByteArray key) : m_key(std::move(key)) {}

bool StudioSocketAuth::verify(const std::optional<QString>& token, const std::optional<QString>& origin,
                              const QString& site, double now)
{
    if (!token || !origin) return false;
    const QByteArray bytes = token->toUtf8();
    if (bytes.size() > maxTokenBytes) return false;
    const QList<QByteArray> parts = bytes.split('.');
    if (parts.size() != 2) return false;
    const QByteArray& body = parts.at(0);
    const QByteArray& signature = parts.at(1);
    if (!isLowerHex64(signature)) return false;
    const QByteArray expected = QMessageAuthenticationCode::hash(body, m_key, QCryptographicHash::Sha256).toHex();
    if (!constantTimeEqual(expected, signature)) return false;

    const auto decoded = QByteArray::fromBase64Encoding(
        body, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject()) return false;
    const QJsonObject claims = doc.object();
    if (!claims.value(QLatin1String("origin")).isString() || claims.value(QLatin1String("origin")).toString() != *origin)
        return false;
    if (!claims.value(QLatin1String("site")).isString() || claims.value(QLatin1String("site")).toString() != site)
        return false;
    const QJsonValue expiresValue = claims.value(QLatin1String("expires"));
    if (!expiresValue.isDouble()) return false;
    const double expires = expiresValue.toDouble();
    // With now at 1000, an expiry of 1001 or 1060 passes, while 1000 and 1061 fail.
    if (!(now < expires && expires <= now + 60)) return false;
    if (!isPlainOrigin(*origin)) return false;

    std::lock_guard lock(m_lock);
    // Entries go at the same limit at which the check above refuses the token, so forgetting one
    // does not let it pass again at that time.
    for (auto it = m_used.begin(); it != m_used.end();) {
        if (it.value() <= now) it = m_used.erase(it);
        else ++it;
    }
    if (m_used.contains(*token)) return false;
    // A full table refuses new tokens rather than forget a used one that is still valid.
    if (m_used.size() >= maxUsedTokens) return false;
    m_used.insert(*token, expires);
    return true;
}

} // namespace zenk
