#pragma once

#include "settings/SettingsTimer.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QWebSocket;

namespace zenk {

// The AI engine's providers as the AI pane lists them, read over the devtools sidecar's
// WebSocket. The sidecar gets the per-install token only after the kernel says that what
// listens on its port is this user's; anything else counts as an unreachable engine.
class AiProvidersModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane's model comes from SettingsPanes.")
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QVariantList connectedRows READ connectedRows NOTIFY changed)
    Q_PROPERTY(QVariantList availableRows READ availableRows NOTIFY changed)
    Q_PROPERTY(QVariantList otherRows READ otherRows NOTIFY changed)
    Q_PROPERTY(QString otherFootnote READ otherFootnote NOTIFY changed)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY changed)
    Q_PROPERTY(bool showMore READ showMore WRITE setShowMore NOTIFY changed)
public:
    enum class State { connecting, ready, unreachable };
    struct Provider {
        QString id;
        QString name;
        QStringList models;
    };
    static constexpr int readinessTimeout = 30000;
    static constexpr int otherRowsShown = 40;

    // The sidecar's address: "devtools_url" in the preferences, ZENK_DEVTOOLS_URL over it,
    // ws://127.0.0.1:4421 when neither is set.
    static QUrl sidecarUrl();
    // The per-install token the sidecar requires ({base}/devtools/sidecar-token).
    static QString tokenPath();

    explicit AiProvidersModel(SettingsTimerFactory timers = QtSettingsTimer::factory(), QObject* parent = nullptr);
    ~AiProvidersModel() override;

    State state() const { return m_state; }
    QString stateName() const;
    QString statusText() const;
    QString errorMessage() const { return m_error; }
    QVariantList connectedRows() const;
    QVariantList availableRows() const;
    QVariantList otherRows() const;
    QString otherFootnote() const;
    QString search() const { return m_search; }
    void setSearch(const QString& search);
    bool showMore() const { return m_showMore; }
    void setShowMore(bool show);

    // The other providers after the search, sorted by name; all of them, not only the
    // rows shown.
    QList<Provider> otherProviders() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void disconnectProvider(const QString& id);

    // One message of the engine (tests feed it directly too).
    void handleMessage(const QJsonObject& message);

signals:
    void changed();

private:
    void open();
    void send(const QJsonObject& message);
    void requestProviders();
    void becomeUnreachable();
    std::unique_ptr<SettingsTimer> m_readiness;
    QPointer<QWebSocket> m_socket;
    State m_state = State::connecting;
    QString m_error;
    QString m_pendingRequest;
    QList<Provider> m_all;
    QSet<QString> m_connected;
    QString m_search;
    bool m_showMore = false;
    bool m_started = false;
};

} // namespace zenk
