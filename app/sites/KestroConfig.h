#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace zenk {

// The local-site configuration record kept in config.json of the Kestro
// configuration folder. Loading never fails: anything that cannot be read
// or decoded as a whole gives the default record.
struct KestroConfig
{
    QString tld = QStringLiteral("test");
    QString loopback = QStringLiteral("127.0.0.1");
    std::optional<QString> shareTool = QStringLiteral("lantaro");
    QStringList paths; // the parked folders

    static KestroConfig defaultConfig() { return KestroConfig{}; }

    // Strict decode: "tld", "loopback" and "paths" are required with the
    // right types; "share-tool" may be absent or null. Other members are
    // ignored. Any fault gives nullopt (never a half-merged record).
    static std::optional<KestroConfig> fromJson(const QByteArray &json);

    // Pretty-printed JSON with exactly the known keys; "share-tool" is left
    // out when there is none, "paths" is always written.
    QByteArray toJson() const;

    // Reads folder + "/config.json"; the default record on any failure. A file that
    // does not decode is kept as "config.json.unreadable-<date>" and reported
    // (platform/UnreadableFile), since every site depends on it.
    static KestroConfig load(const QString &folder);
    // Reads the configuration folder of this installation.
    static KestroConfig load();

    // Replaces the content of folder + "/config.json" when that file exists;
    // never creates it. Failures are dropped. A file there that does not decode is
    // kept aside first, and left in place when it cannot be.
    void saveTo(const QString &folder) const;
    void save() const;

    bool operator==(const KestroConfig &) const = default;
};

} // namespace zenk
