#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace zenk::sidecar {

// One model an installed agent offers, as the studio's model picker lists it: grouped by
// the agent, with what the model can do and the effort levels the agent takes for it.
struct CatalogueModel {
    QString agent;            // "claude", "codex", "opencode": the picker's group
    QString model;            // what the agent's model option takes
    QString label;
    QStringList effortLevels; // empty: the agent takes none for this model
    QString defaultEffort;
    bool reasoning = false;
    bool images = false;
    // "claude:sonnet", "opencode:anthropic/claude-sonnet-4": the id a prompt names.
    QString id() const { return agent + u':' + model; }
};

// Claude's models and effort levels from its own `--help`: the aliases its --model
// option names ('opus', 'sonnet' …) and the levels its --effort option lists.
QList<CatalogueModel> claudeModels(const QString& help);
// Codex's listed models from `codex debug models` (JSON), with their reasoning levels.
QList<CatalogueModel> codexModels(const QByteArray& json);
// The OpenCode engine's models of its connected providers (its GET /provider answer),
// with their capabilities and variants (the effort levels of `opencode run --variant`).
QList<CatalogueModel> opencodeModels(const QJsonObject& providers);

// The "models.result" message: "models" the ids, "modelCapabilities" one object per
// model ({id, agent, model, label, effortLevels, defaultEffortLevel, reasoning, images}),
// "agents" as given.
QJsonObject modelsResult(const QList<CatalogueModel>& models, const QJsonArray& agents);

} // namespace zenk::sidecar
