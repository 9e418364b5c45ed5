/*
 * Turns the sidecar's provider messages into a sorted list of selectable models and moves the
 * configured default model to a newly connected provider when that is called for. A request goes
 * out through the sender under a fresh id, and handle() checks the answer against the pending id.
 * rebuildEntries() then filters, labels and sorts the models and ends by letting adoptDefaults()
 * look at the providers that were just connected. The raw catalog and the connected set are kept,
 * so the list can be rebuilt without asking again. The ModelPicker functions hold no state: they
 * combine the store's list with the stored configuration to settle the selection.
 */
#include "wizard/ModelPickerStore.h"

#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"

#include <QDateTime>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>

namespace zenk {

namespace {

// Limits how long an unanswered request holds back the next one: after 74 999 ms
// requestProviders() still returns early, from 75 000 ms on it sends again, so a lost answer
// cannot block the list for good.
constexpr qint64 kRequestGateMs = 75 * 1000;

// Keeps "no usable id" apart from an id that is present, because handle() accepts an answer
// without one but rejects one that differs.
std::optional<QString> requestIdOf(const QJsonObject& message)
{
    const QJsonValue value = message.value(QStringLiteral("requestId"));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

ModelPickerStore& ModelPickerStore::shared()
{
    // Created on the first call and not deleted, so no destructor runs during program exit.
    static ModelPickerStore* store = new ModelPickerStore();
    return *store;
}

ModelPickerStore::ModelPickerStore(QObject* parent)
    : QObject(parent)
{
}

bool ModelPickerStore::freeModelsOnly()
{
    // The setting may be stored as a Boolean or as the exact text "true" or "false"; "False" would
    // fall through to the default. The result serves as a permission in rebuildEntries(): true
    // lists free models next to the others, false drops them.
    const QVariant value = UserDefaults::value(QStringLiteral("ai_free_models"));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return true;
}

QVariantList ModelPickerStore::entriesForView() const
{
    QVariantList out;
    for (const Model& m : m_entries)
        out.append(QVariantMap{{QStringLiteral("id"), m.id},
                               {QStringLiteral("label"), m.label},
                               {QStringLiteral("providerId"), m.providerId},
                               {QStringLiteral("providerName"), m.providerName},
                               {QStringLiteral("free"), m.free}});
    return out;
}

void ModelPickerStore::clearRequest()
{
    m_requestId.reset();
    m_requestedAtMs = 0;
}

void ModelPickerStore::requestProviders()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_requestId && now - m_requestedAtMs < kRequestGateMs)
        return;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The id and time are stored before sending, so an answer delivered while the sender is still
    // running already finds its request.
    m_requestId = id;
    m_requestedAtMs = now;
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("opencode.providers.list")},
                              {QStringLiteral("connectedOnly"), true},
                              {QStringLiteral("requestId"), id}};
    const bool sent = m_sender && m_sender(message);
    // A failed send reopens the gate at once. The id is compared because the sender may have led
    // to a newer request, which must stay pending.
    if (!sent && m_requestId == id)
        clearRequest();
}

void ModelPickerStore::connectionOpened()
{
    // A request made over the earlier connection must not hold back the new one for the rest of
    // its 75 s.
    clearRequest();
    requestProviders();
}

void ModelPickerStore::noteConnected(const QString& providerId)
{
    if (providerId.isEmpty())
        return;
    // The mark stays until a list shows the provider as connected. A request already under way may
    // predate the connection, so it is dropped and replaced; if its answer carries the old id,
    // handle() discards it.
    m_justConnected.insert(providerId);
    clearRequest();
    requestProviders();
}

void ModelPickerStore::handle(const QJsonObject& message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("opencode.providers")) {
        // With nothing pending, a list is taken as it comes; with a request pending, an answer
        // passes if it has no id or the matching one.
        if (m_requestId) {
            const std::optional<QString> answered = requestIdOf(message);
            const bool accepted = !answered || *answered == *m_requestId;
            if (!accepted)
                return;  // a late answer to an older request
            clearRequest();
        }
        const QJsonArray all = message.value(QStringLiteral("all")).toArray();
        QSet<QString> connected;
        for (const QJsonValue& v : message.value(QStringLiteral("connected")).toArray())
            connected.insert(v.toString());
        rebuildEntries(all, connected);
        return;
    }
    if (type == QLatin1String("opencode.error")) {
        if (message.value(QStringLiteral("action")).toString() != QLatin1String("opencode.providers.list"))
            return;
        // An error just reopens the gate for the next request; the entries stay as they were.
        if (m_requestId) {
            const std::optional<QString> answered = requestIdOf(message);
            if (!answered || *answered == *m_requestId)
                clearRequest();
        }
        return;
    }
    if (type == QLatin1String("opencode.auth.updated") || type == QLatin1String("opencode.config.updated")) {
        const QString providerId = message.value(QStringLiteral("providerId")).toString();
        // A provider that was already connected and merely renews its login is not marked, so the
        // default model does not move. A configuration update refreshes the list without marking
        // anything.
        if (type == QLatin1String("opencode.auth.updated") && !providerId.isEmpty() && !m_connected.contains(providerId))
            m_justConnected.insert(providerId);
        clearRequest();
        requestProviders();
    }
}

void ModelPickerStore::rebuildEntries(const QJsonArray& all, const QSet<QString>& connected)
{
    // rebuild() passes m_catalog and m_connected themselves as the arguments, so neither member
    // may be cleared or altered before the loop below has read them.
    m_catalog = all;
    const bool freeAllowed = freeModelsOnly();
    QList<Model> result;
    QSet<QString> seen;
    for (const QJsonValue& providerValue : all) {
        const QJsonObject provider = providerValue.toObject();
        const QString providerId = provider.value(QStringLiteral("id")).toString();
        const QJsonValue nameValue = provider.value(QStringLiteral("name"));
        const QString providerName = nameValue.isString() ? nameValue.toString() : providerId;
        const bool isConnected = connected.contains(providerId);
        const QJsonObject models = provider.value(QStringLiteral("models")).toObject();
        for (auto it = models.begin(); it != models.end(); ++it) {
            const QString key = it.key();
            const QJsonObject model = it.value().toObject();
            const QJsonValue modelName = model.value(QStringLiteral("name"));
            bool free = false;
            bool offered = isConnected;
            // Just this provider can have models flagged free: both costs are the number 0, or the
            // key or name contains "free" in any letter case. A missing cost does not count as 0.
            // Its free models are offered even while it is not connected, so an unconnected
            // provider with one free and one priced model contributes the free one.
            if (providerId == QLatin1String("opencode")) {
                const QJsonObject cost = model.value(QStringLiteral("cost")).toObject();
                const QJsonValue input = cost.value(QStringLiteral("input"));
                const QJsonValue output = cost.value(QStringLiteral("output"));
                if (input.isDouble() && output.isDouble() && input.toDouble() == 0 && output.toDouble() == 0)
                    free = true;
                else if (key.toLower().contains(QLatin1String("free")))
                    free = true;
                else
                    free = modelName.toString().toLower().contains(QLatin1String("free"));
                offered = free || isConnected;
            }
            if (!offered)
                continue;
            if (free && !freeAllowed)
                continue;
            // Provider "acme" with key "m1" gives "opencode:acme/m1". If the catalog names a
            // provider twice, the first entry with a given id wins.
            const QString id = QStringLiteral("opencode:") + providerId + QLatin1Char('/') + key;
            if (seen.contains(id))
                continue;
            seen.insert(id);
            result.append(Model{id, modelName.isString() ? modelName.toString() : key, providerId, providerName, free});
        }
    }
    // Normalizing makes an accented letter compare equal whether it is stored as one code point or
    // two. Models that tie on provider name and label keep their catalog order.
    std::stable_sort(result.begin(), result.end(), [](const Model& a, const Model& b) {
        const int byProvider = QString::compare(a.providerName.normalized(QString::NormalizationForm_C),
                                                b.providerName.normalized(QString::NormalizationForm_C));
        if (byProvider != 0)
            return byProvider < 0;
        return QString::compare(a.label.normalized(QString::NormalizationForm_C),
                                b.label.normalized(QString::NormalizationForm_C))
            < 0;
    });
    // The comparison covers order as well as content. All members are stored before the signal, so
    // a listener that reads the store sees the new state.
    const bool changed = result != m_entries;
    m_entries = result;
    m_connected = connected;
    if (changed)
        emit entriesChanged();
    adoptDefaults();
}

void ModelPickerStore::adoptDefaults()
{
    // A copy is walked because the loop removes from the set itself.
    const QList<QString> snapshot = m_justConnected.values();
    for (const QString& providerId : snapshot) {
        // A provider missing from this list keeps its mark and is tried again with the next one.
        if (m_connected.isEmpty() || !m_connected.contains(providerId))
            continue;
        // The mark goes before a candidate is sought, so a provider gets one chance, even if it
        // turns out to have no non-free model.
        m_justConnected.remove(providerId);
        const QString current = ZenkConfig::load().aiAssistant.defaultModel;
        const Model* candidate = nullptr;
        // The entries are sorted, so the first match is the provider's non-free model with the
        // lowest label.
        for (const Model& m : m_entries)
            if (m.providerId == providerId && !m.free) {
                candidate = &m;
                break;
            }
        if (!candidate)
            continue;
        // A default that is listed and not free is left alone; an empty, unlisted or free one is
        // replaced.
        bool keep = false;
        for (const Model& m : m_entries)
            if (m.id == current && !m.free)
                keep = true;
        if (keep)
            continue;
        const QString id = candidate->id;
        ZenkConfig::update([&id](ZenkConfig& config) { config.aiAssistant.defaultModel = id; });
        ++m_defaultModelSwitches;
        emit defaultModelSwitchesChanged();
    }
}

QStringList ModelPickerStore::ids() const
{
    QStringList out;
    for (const Model& m : m_entries)
        out.append(m.id);
    return out;
}

QStringList ModelPickerStore::providerIds() const
{
    QStringList out;
    for (const Model& m : m_entries)
        if (!out.contains(m.providerId))
            out.append(m.providerId);
    return out;
}

QString ModelPickerStore::providerName(const QString& providerId) const
{
    for (const Model& m : m_entries)
        if (m.providerId == providerId)
            return m.providerName;
    // An id that is not listed stands for itself, so the caller has something to show; label()
    // does the same.
    return providerId;
}

QStringList ModelPickerStore::modelIds(const QString& providerId) const
{
    QStringList out;
    for (const Model& m : m_entries)
        if (m.providerId == providerId)
            out.append(m.id);
    return out;
}

QString ModelPickerStore::label(const QString& id) const
{
    for (const Model& m : m_entries)
        if (m.id == id)
            return m.label;
    return id;
}

namespace ModelPicker {

QString title(const ModelPickerStore& store, const QString& selectedModel)
{
    return selectedModel.isEmpty() ? QStringLiteral("Model") : store.label(selectedModel);
}

QString select(const QString& selectedModel, const QString& id)
{
    // Selecting the current model again returns before the configuration is read, so it writes
    // nothing.
    if (selectedModel == id)
        return selectedModel;
    if (ZenkConfig::load().aiAssistant.defaultModel != id)
        ZenkConfig::update([&id](ZenkConfig& config) { config.aiAssistant.defaultModel = id; });
    return id;
}

QString reconcileSelection(const ModelPickerStore& store, const QString& selectedModel, bool studioEnabled)
{
    // An empty list says nothing about whether the choice is valid, so the selection survives
    // until models have arrived.
    if (!studioEnabled || store.entries().isEmpty())
        return selectedModel;
    const QStringList ids = store.ids();
    const QString configured = ZenkConfig::load().aiAssistant.defaultModel;
    // The configured default is tested first, so a change made by adoptDefaults() replaces even a
    // selection that is still listed.
    if (configured != selectedModel && ids.contains(configured))
        return configured;
    if (!selectedModel.isEmpty() && ids.contains(selectedModel))
        return selectedModel;
    // The list is not empty here, so first() is valid; it stands when all models are free.
    QString pick = store.entries().first().id;
    for (const ModelPickerStore::Model& m : store.entries())
        if (!m.free) {
            pick = m.id;
            break;
        }
    // Going through select() also stores the pick as the default, so reconciling can write the
    // configuration.
    return select(selectedModel, pick);
}

} // namespace ModelPicker

} // namespace zenk
