#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <expected>

namespace zenk {

// The Studio section of config/zenk.json ("aiAssistant").
struct AiAssistantConfig {
    bool enabled = true;                  // studio badge on by default for sites
    bool dev = false;
    QString defaultModel;
    bool workspaceBaseFromOrigin = true;
    QString assetPath;
    QString previousAssetPath;
    QStringList enabledSites;
    QStringList disabledSites;

    // Strict for every key except the two site lists, which become [] when they
    // cannot be read. A key of the wrong type fails the decode (and with it the file).
    static std::expected<AiAssistantConfig, QString> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const AiAssistantConfig&) const = default;
};

} // namespace zenk
