#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace zenk {

// A connected account as the Integrations page shows it.
struct IntegrationAccount {
    QUuid id;
    QString type; // "brennock", "torvane-cloud" or "lantaro"
    QString name;
    QString email;
    std::optional<QString> organizationName;
};

// Where a browser sign-in of the cloud or the tunnel service stands, as far as the page
// cares: back to idle, failed with a message, or anything in between.
enum class IntegrationSignIn { idle, working, error };

// What the Integrations page needs of the accounts and the three services' sign-ins. The
// shell fills it over the integrations feature and installs it; the page never reaches
// those objects itself.
class IntegrationServices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<IntegrationAccount> accounts() const = 0;
    // The Brennock accounts whose authorisation must be renewed.
    virtual QSet<QUuid> reconnectRequired() const = 0;
    // Opens the Brennock sign-in in the browser; an account to re-authorise, or none.
    virtual void connectBrennock(const std::optional<IntegrationAccount>& account) = 0;
    virtual void connectCloud() = 0;
    virtual void connectLantaro() = 0;
    // Signs the tunnel client out, then removes the account.
    virtual void disconnectLantaro(const IntegrationAccount& account) = 0;
    virtual void removeIntegration(const IntegrationAccount& account) = 0;
    // Ends the requests of a Brennock sign-in past the browser (nothing is saved).
    virtual void cancelPendingBrennockSignIn() = 0;
    // The steps that abandon a cloud sign-in, and the tunnel sign-in's reset.
    virtual void failPendingCloudSignIn() = 0;
    virtual void stopCloudListener() = 0;
    virtual void setCloudIdle() = 0;
    virtual void resetLantaroStatus() = 0;
    // A usage event: `track` drops a repeat of the same name within ten seconds, `send`
    // sends every one.
    virtual void trackEvent(const QString& name) = 0;
    virtual void sendEvent(const QString& name) = 0;

signals:
    void accountsChanged();
    void reconnectRequiredChanged();
    void cloudSignInChanged(zenk::IntegrationSignIn status, const QString& message);
    void lantaroSignInChanged(zenk::IntegrationSignIn status, const QString& message);
};

// The page's texts per account type (exact, case-sensitive types).
QString integrationServiceTitle(const QString& type);
QString integrationAccountText(const IntegrationAccount& account);
// The table's fixed height: room for at least four rows and the header.
int integrationsTableHeight(int rows);

// The Integrations page of the General pane: the connected accounts, the service chooser
// and its sign-in, re-authorising a Brennock account and removing an account.
//
// States: browsing (no chooser), choosing (the chooser's tiles), connecting (the chooser
// waits for the browser). A change of the account list closes the chooser; a cloud or
// tunnel sign-in that ends idle brings the tiles back, one that fails shows its message;
// closing the chooser while connecting abandons both services' sign-ins.
class IntegrationSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY rowsChanged)
    // [{id, service, account, needsReconnect, status}] in the list's order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(int tableHeight READ tableHeight NOTIFY rowsChanged)
    Q_PROPERTY(bool showingSheet READ showingSheet NOTIFY stateChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY stateChanged)
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY stateChanged)
public:
    explicit IntegrationSettingsModel(IntegrationServices& services, QObject* parent = nullptr);

    bool isEmpty() const { return m_accounts.isEmpty(); }
    QVariantList rows() const;
    int tableHeight() const { return integrationsTableHeight(int(m_accounts.size())); }
    bool showingSheet() const { return m_showingSheet; }
    bool isConnecting() const { return m_connecting; }
    QString connectionError() const { return m_error; }

    Q_INVOKABLE void shown();
    // Both "Connect Service" buttons.
    Q_INVOKABLE void connectService();
    // The chooser's tiles.
    Q_INVOKABLE void chooseBrennock();
    Q_INVOKABLE void chooseCloud();
    Q_INVOKABLE void chooseLantaro();
    // The chooser's Close button.
    Q_INVOKABLE void closeSheet();
    Q_INVOKABLE void reconnect(const QString& id);
    // The trash button: a tunnel account signs out first; no question is asked.
    Q_INVOKABLE void remove(const QString& id);

signals:
    void rowsChanged();
    void stateChanged();

private:
    std::optional<IntegrationAccount> account(const QString& id) const;
    void accountsChanged();
    void signInChanged(IntegrationSignIn status, const QString& message);
    void setShowingSheet(bool showing);
    void startConnecting();

    IntegrationServices& m_services;
    QList<IntegrationAccount> m_accounts;
    bool m_showingSheet = false;
    bool m_connecting = false;
    QString m_error;
};

// The Integrations page's model as the QML singleton "IntegrationSettings": null until the
// shell installs the services the page works over.
class IntegrationSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zenk::IntegrationSettingsModel* model READ model NOTIFY modelChanged)
    // Whether the page can be shown: true only while `model` is set, turned off before the
    // model goes and on after it came, so a page bound to the model never sees it null.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    // What the page says when nothing was installed: a fault of the application's wiring.
    Q_PROPERTY(QString missingText READ missingText CONSTANT)
public:
    static IntegrationSettings& shared();
    static IntegrationSettings* create(QQmlEngine*, QJSEngine*);
    // The services stay owned by the caller and outlive every settings window; null
    // uninstalls them.
    static void install(IntegrationServices* services);

    IntegrationSettingsModel* model() const { return m_model; }
    bool available() const { return m_available; }
    static QString missingText();

signals:
    void modelChanged();
    void availableChanged();

private:
    IntegrationSettings() = default;
    QPointer<IntegrationSettingsModel> m_model;
    bool m_available = false;
};

} // namespace zenk
