#include "ModelCatalogue.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace zenk::sidecar {

namespace {

// The text of one option in a help page: its line and the indented lines under it.
QString optionText(const QString& help, const QString& option)
{
    const QStringList lines = help.split(u'\n');
    QString text;
    bool inside = false;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'-')) {
            if (inside)
                break;
            static const QRegularExpression names(QStringLiteral("^(-\\w, )?(--[\\w-]+)"));
            const auto match = names.match(trimmed);
            inside = match.hasMatch() && match.captured(2) == option;
        }
        if (inside)
            text += trimmed + u' ';
    }
    return text.simplified();
}

QStringList strings(const QJsonArray& array)
{
    QStringList list;
    for (const QJsonValue& value : array)
        if (value.isString())
            list << value.toString();
    return list;
}

} // namespace

QList<CatalogueModel> claudeModels(const QString& help)
{
    // "--effort <level>  Effort level for the current session (low, medium, high, max)"
    QStringList levels;
    static const QRegularExpression list(QStringLiteral("\\(([a-z]+(?:, *[a-z]+)+)\\)"));
    if (const auto match = list.match(optionText(help, QStringLiteral("--effort"))); match.hasMatch())
        for (const QString& level : match.captured(1).split(u','))
            levels << level.trimmed();
    // "--model <model>  … Use an alias for the latest model (e.g. 'opus' or 'sonnet') …"
    QList<CatalogueModel> models;
    static const QRegularExpression quoted(QStringLiteral("'([a-z][a-z0-9.-]*)'"));
    auto it = quoted.globalMatch(optionText(help, QStringLiteral("--model")));
    while (it.hasNext()) {
        const QString alias = it.next().captured(1);
        if (std::any_of(models.begin(), models.end(), [&alias](const CatalogueModel& m) { return m.model == alias; }))
            continue;
        // Every model Claude Code runs takes images; the effort levels are its thinking.
        CatalogueModel model{QStringLiteral("claude"), alias, alias.at(0).toUpper() + alias.mid(1), levels, {},
                             !levels.isEmpty(), true};
        models << model;
    }
    return models;
}

QList<CatalogueModel> codexModels(const QByteArray& json)
{
    QList<CatalogueModel> models;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).object().value("models").toArray()) {
        const QJsonObject o = value.toObject();
        const QString slug = o.value("slug").toString();
        // Models codex itself does not offer in its picker are left out too.
        if (slug.isEmpty() || o.value("visibility").toString() != u"list")
            continue;
        CatalogueModel model{QStringLiteral("codex"), slug, o.value("display_name").toString(slug), {}, {}, false, false};
        for (const QJsonValue& level : o.value("supported_reasoning_levels").toArray())
            if (const QString effort = level.toObject().value("effort").toString(); !effort.isEmpty())
                model.effortLevels << effort;
        model.defaultEffort = o.value("default_reasoning_level").toString();
        model.reasoning = !model.effortLevels.isEmpty();
        model.images = strings(o.value("input_modalities").toArray()).contains("image");
        models << model;
    }
    return models;
}

QList<CatalogueModel> opencodeModels(const QJsonObject& providers)
{
    const QStringList connected = strings(providers.value("connected").toArray());
    QList<CatalogueModel> models;
    for (const QJsonValue& value : providers.value("all").toArray()) {
        const QJsonObject provider = value.toObject();
        const QString id = provider.value("id").toString();
        if (id.isEmpty() || !connected.contains(id))
            continue;
        const QJsonObject list = provider.value("models").toObject();
        for (auto it = list.begin(); it != list.end(); ++it) {
            const QJsonObject o = it.value().toObject();
            const QJsonObject can = o.value("capabilities").toObject();
            CatalogueModel model{QStringLiteral("opencode"), id + u'/' + it.key(), o.value("name").toString(it.key()),
                                 o.value("variants").toObject().keys(), {}, can.value("reasoning").toBool(),
                                 can.value("input").toObject().value("image").toBool()};
            models << model;
        }
    }
    return models;
}

QJsonObject modelsResult(const QList<CatalogueModel>& models, const QJsonArray& agents)
{
    QJsonArray ids, capabilities;
    for (const CatalogueModel& m : models) {
        ids.append(m.id());
        QJsonObject entry{{"id", m.id()}, {"agent", m.agent}, {"model", m.model}, {"label", m.label},
                          {"effortLevels", QJsonArray::fromStringList(m.effortLevels)}, {"reasoning", m.reasoning},
                          {"images", m.images}};
        if (!m.defaultEffort.isEmpty())
            entry.insert("defaultEffortLevel", m.defaultEffort);
        capabilities.append(entry);
    }
    return {{"type", "models.result"}, {"models", ids}, {"modelCapabilities", capabilities}, {"agents", agents}};
}

} // namespace zenk::sidecar
