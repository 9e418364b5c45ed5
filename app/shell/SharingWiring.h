#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

#include "integrations/tunnel/LantaroScreenModel.h"

namespace zenk::tunnel {
class LantaroManager;
class LantaroShareController;
class LantaroSignIn;
class OAuthCallbackSource;
} // namespace zenk::tunnel

namespace zenk {

// The Sharing pane's model as the QML singleton "SharingPanes" (module Zenk.Sharing);
// null until the wiring below hands it over.
class SharingPanes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zenk::tunnel::LantaroScreenModel* screen READ screen NOTIFY screenChanged)
public:
    static SharingPanes& shared();
    static SharingPanes* create(QQmlEngine*, QJSEngine*);
    static void install(tunnel::LantaroScreenModel* screen);
    tunnel::LantaroScreenModel* screen() const { return m_screen; }
signals:
    void screenChanged();

private:
    SharingPanes() = default;
    QPointer<tunnel::LantaroScreenModel> m_screen;
};

// The tunnel share in the running application: one share controller per site for the
// run, the account's browser sign-in fed by the zenk://oauth callbacks, the Sharing pane
// of the settings window, and the inspector's Share button opening the share popover in
// a window of its own. Every client still running is killed when the wiring goes (quit).
class SharingWiring : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString binFolder;   // where bin/lantaro and the php links live
        QString home;        // where ~/.lantaro lives
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString&)> copyText;
        std::function<void(const QString& pane)> showSettingsPane;
        std::function<void(const QString&)> track;
    };

    SharingWiring(QQmlEngine& engine, Setup setup, QObject* parent = nullptr);
    ~SharingWiring() override;

    // Every zenk://oauth address the application receives (a second instance's too).
    void oauthCallbackReceived(const QUrl& url);
    // Opens the share popover for the site; the window is made once per site.
    void presentShare(const QString& sitePath, const QString& siteName, const QString& siteUrl);

    // The site's share controller, made for that folder and address on first use (the
    // studio's share requests reach the same one the inspector's Share button drives).
    tunnel::LantaroShareController* shareController(const QString& sitePath, const QString& siteUrl);
    const QString& binFolder() const { return m_setup.binFolder; }

    tunnel::LantaroManager& manager() const { return *m_manager; }
    tunnel::LantaroScreenModel& screen() const { return *m_screen; }
    tunnel::LantaroSignIn& signIn() const { return *m_signIn; }

    // The tunnel service and the product's web site: the environment variable, then the
    // user default, then the built-in address; only HTTPS, or HTTP to loopback.
    static QString lantaroBase();
    static QString websiteBase();

private:
    QQmlEngine& m_engine;
    Setup m_setup;
    tunnel::OAuthCallbackSource* m_callbacks = nullptr;
    tunnel::LantaroManager* m_manager = nullptr;
    tunnel::LantaroSignIn* m_signIn = nullptr;
    tunnel::LantaroScreenModel* m_screen = nullptr;
    QHash<QString, QString> m_siteUrls;   // site folder -> address, for the controller's factory
    QHash<QString, QPointer<QObject>> m_shareWindows;
};

} // namespace zenk
