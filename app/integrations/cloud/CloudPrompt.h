#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace zenk::cloud {

// The kinds of question the cloud tool's runner asks, by their wire names.
enum class CloudPromptKind { text, textarea, password, number, confirm, select, multiselect, suggest, pause };

std::optional<CloudPromptKind> cloudPromptKind(const QString& wireName);
QString cloudPromptKindName(CloudPromptKind kind);

struct CloudPromptOption {
    QJsonValue value;   // never null
    QString label;
    bool operator==(const CloudPromptOption&) const = default;
};

// One question of the runner, decoded from the prompt payload; nothing when the payload
// is not usable (no request id, an unknown kind).
struct CloudPromptRequest {
    QString requestId;
    CloudPromptKind kind = CloudPromptKind::text;
    std::optional<QString> label;
    std::optional<QString> hint;
    std::optional<QString> placeholder;
    std::optional<QJsonValue> defaultValue;
    std::optional<QString> error;
    QList<CloudPromptOption> options;
    std::optional<QString> yes;
    std::optional<QString> no;

    static std::optional<CloudPromptRequest> fromPayload(const QJsonObject& payload);
};

} // namespace zenk::cloud
