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

#include <functional>
#include <memory>

namespace zenk {

class DevtoolsClient;
class OpenCodeEngineInstall;

// The AI engine's providers as the AI pane lists them, read over the devtools sidecar's
// WebSocket through the application's sidecar client (DevtoolsClient), which sends the
// per-install token only to a listener of this user.
class AiProvidersModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane's model comes from SettingsPanes.")
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    // The engine is missing (state "engineMissing"): installEngine() puts it into Zenk's
    // tools folder; while it runs `installingEngine`, and a failure is `engineInstallError`.
    Q_PROPERTY(bool installingEngine READ installingEngine NOTIFY changed)
    Q_PROPERTY(QString engineInstallError READ engineInstallError NOTIFY changed)
    Q_PROPERTY(QVariantList connectedRows READ connectedRows NOTIFY changed)
    Q_PROPERTY(QVariantList availableRows READ availableRows NOTIFY changed)
    Q_PROPERTY(QVariantList otherRows READ otherRows NOTIFY changed)
    Q_PROPERTY(QString otherFootnote READ otherFootnote NOTIFY changed)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY changed)
    Q_PROPERTY(bool showMore READ showMore WRITE setShowMore NOTIFY changed)
    Q_PROPERTY(QString expandedProvider READ expandedProvider NOTIFY changed)
    Q_PROPERTY(QString savingProvider READ savingProvider NOTIFY changed)
    // Counts the changes, so a view that asks form() again follows them.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
public:
    struct AuthPrompt {
        QString type;  // "select" for a menu, anything else a text field
        QString key;
        QString message;
        QString placeholder;
        QList<std::pair<QString, QString>> options;  // label, value
        QString whenKey;
        QString whenOp;
        QString whenValue;
    };
    struct AuthMethod {
        int index = 0;
        QString type;
        QString label;
        QList<AuthPrompt> prompts;
    };
    struct Authorization {
        int methodIndex = 0;
        QString url;
        QString method;
        QString instructions;
    };
    // engineMissing: the sidecar answered, but has no AI engine to ask.
    enum class State { connecting, ready, unreachable, engineMissing };
    struct Provider {
        QString id;
        QString name;
        QStringList models;
    };
    static constexpr int readinessTimeout = 30000;
    // A provider-list request with no answer stands in the way of another this long.
    static constexpr int listRequestLifetime = 75000;
    // What the row of the provider that runs through the user's own CLI says instead of
    // a disconnect button.
    static inline const QString claudeCodeNote = QStringLiteral(
        "Uses your installed Claude Code CLI with the account you signed in with there, either a Claude subscription or "
        "an API key. To change or disconnect it, use the Claude Code CLI.");
    static constexpr int otherRowsShown = 40;

    explicit AiProvidersModel(SettingsTimerFactory timers = QtSettingsTimer::factory(), QObject* parent = nullptr);
    ~AiProvidersModel() override;

    State state() const { return m_state; }
    QString stateName() const;
    QString statusText() const;
    QString errorMessage() const { return m_error; }
    bool installingEngine() const;
    QString engineInstallError() const { return m_engineInstallError; }
    // The npm package installEngine() installs (tests give a local package).
    void setEnginePackage(const QString& package) { m_enginePackage = package; }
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

    // The connect button of an OAuth method: the label itself when it already says what
    // it does ("Login with GitHub"), else "Connect with " and the label.
    static QString connectButtonTitle(const QString& methodLabel);
    // Whether a prompt shows, given the answers so far.
    static bool promptVisible(const AuthPrompt& prompt, const QVariantMap& answers);
    // The code a browser sign-in shows: after the last ":" of the instructions, trimmed.
    static QString confirmationCode(const QString& instructions);

    QString expandedProvider() const { return m_expanded; }
    QString savingProvider() const { return m_saving; }
    int revision() const { return m_revision; }
    // The engine's ways of connecting a provider, or the API key alone while none are known.
    QList<AuthMethod> authMethods(const QString& providerId) const;
    // The form of the expanded provider, for the view: its methods (with their visible
    // prompts and button titles) or its authorization in progress.
    Q_INVOKABLE QVariantMap form(const QString& providerId) const;

    // "Connect" and "Cancel" of a row: opens its form (closing any other) or closes it.
    Q_INVOKABLE void toggleForm(const QString& providerId);
    Q_INVOKABLE void setApiKey(const QString& providerId, const QString& key);
    Q_INVOKABLE void saveApiKey(const QString& providerId);
    Q_INVOKABLE void setOauthInput(const QString& providerId, const QString& key, const QString& value);
    Q_INVOKABLE void startAuthorization(const QString& providerId, int methodIndex);
    Q_INVOKABLE void setOauthCode(const QString& providerId, const QString& code);
    Q_INVOKABLE void completeAuthorization(const QString& providerId);
    // Where a sign-in page opens (the desktop's browser unless a test sets it); only an
    // http or https address the engine gives is opened.
    void setUrlOpener(std::function<void(const QUrl&)> opener) { m_openUrl = std::move(opener); }

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void retry();
    // Installs the missing engine for this user (OpenCodeEngineInstall) and, once it is
    // there, asks the sidecar again.
    Q_INVOKABLE void installEngine();
    Q_INVOKABLE void disconnectProvider(const QString& id);

    // One message of the engine (tests feed it directly too).
    void handleMessage(const QJsonObject& message);

signals:
    void changed();

private:
    void send(const QJsonObject& message);
    void requestProviders();
    void becomeUnreachable();
    std::unique_ptr<SettingsTimer> m_readiness;
    std::unique_ptr<SettingsTimer> m_requestExpiry;
    QPointer<DevtoolsClient> m_client;
    QString m_clientError;
    State m_state = State::connecting;
    QString m_error;
    QString m_pendingRequest;
    QList<Provider> m_all;
    QSet<QString> m_connected;
    QString m_search;
    bool m_showMore = false;
    bool m_started = false;
    int m_revision = 0;
    QString m_expanded;
    QString m_saving;
    QHash<QString, QList<AuthMethod>> m_methods;
    QHash<QString, QString> m_apiKeys;
    QHash<QString, QVariantMap> m_oauthInputs;
    QHash<QString, Authorization> m_authorizations;
    QHash<QString, QString> m_oauthCodes;
    QHash<QString, int> m_startedMethod;
    std::function<void(const QUrl&)> m_openUrl;
    QString m_enginePackage;
    QPointer<OpenCodeEngineInstall> m_engineInstall;
    QString m_engineInstallError;
};

} // namespace zenk
