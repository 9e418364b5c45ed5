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
class LantaroPlatform;
} // namespace zenk::tunnel

namespace zenk {

class IntegrationViewModel;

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
// run, the account's browser sign-in (its callback comes through the shared OAuth router), the Sharing pane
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
        // The saved integrations list the account is recorded in (null: the shared one).
        IntegrationViewModel* integrations = nullptr;
    };

    SharingWiring(QQmlEngine& engine, Setup setup, QObject* parent = nullptr);
    ~SharingWiring() override;

    // Opens the share popover for the site; the window is made once per site.
    void presentShare(const QString& sitePath, const QString& siteName, const QString& siteUrl);
    // The share popover's window title for a site.
    static QString shareWindowTitle(const QString& siteName);

    // The site's share controller, made for that folder and address on first use (the
    // studio's share requests reach the same one the inspector's Share button drives).
    tunnel::LantaroShareController* shareController(const QString& sitePath, const QString& siteUrl);
    const QString& binFolder() const { return m_setup.binFolder; }

    tunnel::LantaroManager& manager() const { return *m_manager; }
    tunnel::LantaroScreenModel& screen() const { return *m_screen; }
    tunnel::LantaroPlatform& platform() const { return *m_platform; }

    // The tunnel service and the product's web site: the environment variable, then the
    // user default, then the built-in address; only HTTPS, or HTTP to loopback.
    static QString lantaroBase();
    static QString websiteBase();

private:
    QQmlEngine& m_engine;
    Setup m_setup;
    tunnel::LantaroManager* m_manager = nullptr;
    tunnel::LantaroPlatform* m_platform = nullptr;
    tunnel::LantaroScreenModel* m_screen = nullptr;
    QHash<QString, QString> m_siteUrls;   // site folder -> address, for the controller's factory
    QHash<QString, QPointer<QObject>> m_shareWindows;
};

} // namespace zenk
