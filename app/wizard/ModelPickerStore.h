#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

namespace zenk {

// The AI models a prompt-first build can use, built from the coding-agent sidecar's
// provider list: a flat list sorted by provider name, then label (plain string order).
// When a provider was just connected, its first non-free model becomes the default
// model of the configuration once. Main thread.
class ModelPickerStore : public QObject {
    Q_OBJECT
    // Each entry {id, label, providerId, providerName, free}.
    Q_PROPERTY(QVariantList entries READ entriesForView NOTIFY entriesChanged)
    Q_PROPERTY(int defaultModelSwitches READ defaultModelSwitches NOTIFY defaultModelSwitchesChanged)

public:
    struct Model {
        QString id;  // "opencode:" + provider + "/" + model key
        QString label;
        QString providerId;
        QString providerName;
        bool free = false;
        bool operator==(const Model&) const = default;
    };

    // Sends a message to the sidecar; false when it could not be handed over.
    using Sender = std::function<bool(const QJsonObject& message)>;

    static ModelPickerStore& shared();
    explicit ModelPickerStore(QObject* parent = nullptr);

    const QList<Model>& entries() const { return m_entries; }
    QVariantList entriesForView() const;
    int defaultModelSwitches() const { return m_defaultModelSwitches; }
    const QSet<QString>& justConnected() const { return m_justConnected; }

    // The sidecar connection. Without one (the studio's client is not part of this
    // build) requests are not sent and the list stays as the last messages left it.
    void setSender(Sender sender) { m_sender = std::move(sender); }
    // Asks for the provider list, at most one request per 75 s while one is pending.
    void requestProviders();
    // One message of the sidecar.
    void handle(const QJsonObject& message);
    void rebuildEntries(const QJsonArray& all, const QSet<QString>& connected);
    // Rebuilds from the last provider list (the free-models setting changed).
    void rebuild() { rebuildEntries(m_catalog, m_connected); }
    void noteConnected(const QString& providerId);
    // The connection to the sidecar opened: ask again.
    void connectionOpened();

    QStringList ids() const;
    QStringList providerIds() const;
    QString providerName(const QString& providerId) const;
    QStringList modelIds(const QString& providerId) const;
    QString label(const QString& id) const;

    // The UserDefaults Boolean "ai_free_models"; true when missing or not a Boolean.
    static bool freeModelsOnly();

signals:
    void entriesChanged();
    void defaultModelSwitchesChanged();

private:
    void adoptDefaults();
    void clearRequest();

    QList<Model> m_entries;
    int m_defaultModelSwitches = 0;
    QSet<QString> m_connected;
    QJsonArray m_catalog;
    QSet<QString> m_justConnected;
    std::optional<QString> m_requestId;
    qint64 m_requestedAtMs = 0;
    Sender m_sender;
};

// The model picker's choices: `select` sets the model and writes it as the default
// model when it differs; `reconcileSelection` lets a listed default win, keeps a listed
// choice, and otherwise picks the first non-free model (or the first model).
namespace ModelPicker {

// The picker's title: "Model" for none, else the store's label of the id.
QString title(const ModelPickerStore& store, const QString& selectedModel);
// Returns the new selection; writes the configuration's default model when it changed.
QString select(const QString& selectedModel, const QString& id);
QString reconcileSelection(const ModelPickerStore& store, const QString& selectedModel, bool studioEnabled);

} // namespace ModelPicker

} // namespace zenk
