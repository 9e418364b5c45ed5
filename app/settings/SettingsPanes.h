#pragma once

#include "settings/AboutModel.h"
#include "settings/AiProvidersModel.h"
#include "settings/AiSettingsModel.h"
#include "settings/CertificateTrustModel.h"
#include "settings/DebuggerSettingsModel.h"
#include "settings/GeneralSettingsModel.h"
#include "settings/KeyboardShortcuts.h"
#include "settings/MailSettingsModel.h"
#include "settings/SettingsTimer.h"
#include "settings/ZenkServerPortRow.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace zenk {

class SettingsEnvironment;

// The models of this feature's panes, made on first use over the environment the shell
// sets before the settings window is built (QML singleton "SettingsPanes").
class SettingsPanes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zenk::GeneralSettingsModel* general READ general CONSTANT)
    Q_PROPERTY(zenk::MailSettingsModel* mail READ mail CONSTANT)
    Q_PROPERTY(zenk::ZenkServerPortRow* serverPort READ serverPort CONSTANT)
    Q_PROPERTY(zenk::DebuggerSettingsModel* debugger READ debugger CONSTANT)
    Q_PROPERTY(zenk::AboutModel* about READ about CONSTANT)
    Q_PROPERTY(zenk::ShortcutsModel* shortcuts READ shortcuts CONSTANT)
    Q_PROPERTY(zenk::AiSettingsModel* ai READ ai CONSTANT)
    Q_PROPERTY(zenk::AiProvidersModel* providers READ providers CONSTANT)
    Q_PROPERTY(zenk::CertificateTrustModel* certificateTrust READ certificateTrust CONSTANT)
public:
    // Before the first use; the environment lives as long as the panes.
    static void setEnvironment(std::shared_ptr<SettingsEnvironment> environment,
                               SettingsTimerFactory timers = QtSettingsTimer::factory());
    static SettingsPanes& shared();
    static SettingsPanes* create(QQmlEngine*, QJSEngine*);
    // Tests only: drops the models, so the next use makes them anew.
    static void reset();

    GeneralSettingsModel* general();
    MailSettingsModel* mail();
    ZenkServerPortRow* serverPort();
    DebuggerSettingsModel* debugger();
    AboutModel* about();
    ShortcutsModel* shortcuts();
    AiSettingsModel* ai();
    AiProvidersModel* providers();
    // Over LocalAuthorityTrust::shared() unless a test gave another first.
    CertificateTrustModel* certificateTrust();
    static void setLocalAuthorityTrust(LocalAuthorityTrust* trust);

private:
    SettingsPanes();
    SettingsEnvironment& environment();
    std::shared_ptr<SettingsEnvironment> m_environment;
    SettingsTimerFactory m_timers;
    GeneralSettingsModel* m_general = nullptr;
    MailSettingsModel* m_mail = nullptr;
    ZenkServerPortRow* m_serverPort = nullptr;
    DebuggerSettingsModel* m_debugger = nullptr;
    AboutModel* m_about = nullptr;
    ShortcutsModel* m_shortcuts = nullptr;
    AiSettingsModel* m_ai = nullptr;
    AiProvidersModel* m_providers = nullptr;
    CertificateTrustModel* m_certificateTrust = nullptr;
    LocalAuthorityTrust* m_localAuthorityTrust = nullptr;
};

} // namespace zenk
