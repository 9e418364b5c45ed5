#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace zenk {

// Verifies the one-time tokens that studio pages present on "/ai/ws": a base64url
// JSON object {"origin", "site", "expires"} and its HMAC-SHA256 under the studio key,
// joined by ".". A token passes once, within 60 seconds of its expiry.
class StudioSocketAuth {
public:
    // key: the UTF-8 bytes of the 64-character hexadecimal studio key.
    explicit StudioSocketAuth(QByteArray key);

    bool verify(const std::optional<QString>& token, const std::optional<QString>& origin, const QString& site,
                double now);

    static constexpr int maxTokenBytes = 4096;
    static constexpr int maxUsedTokens = 4096;

private:
    QByteArray m_key;
    std::mutex m_lock;
    QHash<QString, double> m_used;   // token to its expiry
};

} // namespace zenk
