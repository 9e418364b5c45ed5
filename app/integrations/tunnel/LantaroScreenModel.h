#pragma once

#include "integrations/tunnel/LantaroAccountConnector.h"
#include "integrations/tunnel/LantaroCli.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {
class SerialQueue;
}

namespace zenk::tunnel {

// The Sharing settings pane: the account, its plan, and the default server and custom
// domain kept in the tunnel client's own configuration. Choices go to the client as its
// commands, one after the other on one queue; a load that finishes after the user
// changed a choice does not overwrite it.
class LantaroScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window.")
    // "loading", "connected" or "notConnected"
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString planText READ planText NOTIFY changed)
    Q_PROPERTY(bool showUpgrade READ showUpgrade NOTIFY changed)
    // {text, key, enabled, separatorAfter}
    Q_PROPERTY(QVariantList servers READ servers NOTIFY changed)
    Q_PROPERTY(int serverIndex READ serverIndex NOTIFY changed)
    Q_PROPERTY(bool serverPickerEnabled READ serverPickerEnabled NOTIFY changed)
    Q_PROPERTY(QStringList domains READ domains NOTIFY changed)
    Q_PROPERTY(int domainIndex READ domainIndex NOTIFY changed)
    Q_PROPERTY(bool domainPickerEnabled READ domainPickerEnabled NOTIFY changed)
    Q_PROPERTY(QString domainHelp READ domainHelp NOTIFY changed)
    // "connect", "waiting" or "saving"
    Q_PROPERTY(QString accountControl READ accountControl NOTIFY changed)
public:
    struct Services {
        std::function<std::optional<QString>()> php;
        QString binFolder;
        LantaroAccountConnector* connector = nullptr;
        std::function<void(const QUrl&)> openUrl;
        std::function<void()> openIntegrationSettings;
        // After each configuration read from the client: keeps the saved account in line.
        std::function<void(const LantaroConfiguration&)> syncIntegration;
        std::function<void(const QString&)> track;
        QString websiteBase;   // the product's site, for the documentation page
        QString lantaroBase;   // the tunnel service, for its upgrade page
    };

    explicit LantaroScreenModel(Services services, QObject* parent = nullptr);
    ~LantaroScreenModel() override;

    QString state() const;
    QString errorMessage() const { return m_error.value_or(QString()); }
    QString planText() const;
    bool showUpgrade() const { return m_configuration.plan == QLatin1String("free"); }
    QVariantList servers() const;
    int serverIndex() const;
    bool serverPickerEnabled() const { return !m_loading && m_configuration.connected(); }
    QStringList domains() const;
    int domainIndex() const;
    bool domainPickerEnabled() const { return !m_loading && m_configuration.plan == QLatin1String("pro"); }
    QString domainHelp() const;
    QString accountControl() const;
    const QString& serverKey() const { return m_serverKey; }
    const std::optional<QString>& customDomain() const { return m_customDomain; }

    // The pane came on screen: it is recorded ("open_lantaro_settings") and the account
    // read again.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void loadConfiguration();
    Q_INVOKABLE void chooseServer(int index);
    Q_INVOKABLE void chooseDomain(int index);
    Q_INVOKABLE void connectAccount();
    Q_INVOKABLE void cancelConnect();
    Q_INVOKABLE void manageAccount();
    Q_INVOKABLE void learnHowToShare();
    Q_INVOKABLE void upgrade();

    void apply(const LantaroConfiguration& configuration, bool overwriteSelections);
    void showError(const LantaroError& error);
    void serverChanged();
    void domainChanged();
    // Waits until every queued client command has run (tests, and leaving the pane).
    void drain();

signals:
    void changed();

private:
    void statusChanged();
    void clearDomain();
    void background(std::function<void()> job);

    Services m_services;
    std::unique_ptr<SerialQueue> m_queue;
    QString m_serverKey = QStringLiteral("eu-1");
    QString m_originalServerKey = QStringLiteral("eu-1");
    std::optional<QString> m_customDomain;
    std::optional<QString> m_originalCustomDomain;
    LantaroConfiguration m_configuration;
    bool m_loading = false;
    std::optional<QString> m_error;
    qint64 m_userEditGeneration = 0;
};

} // namespace zenk::tunnel
