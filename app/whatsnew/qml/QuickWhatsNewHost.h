#pragma once

#include "whatsnew/WhatsNewHost.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;


namespace zenk {

class AppState;

// Carries a window's closing from QML to the manager, once.
class WhatsNewWindowBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made with each what's-new window.")
public:
    explicit WhatsNewWindowBridge(std::function<void()> onClose, QObject* parent = nullptr);
    // The window's onClosing.
    Q_INVOKABLE void windowClosing();

private:
    std::function<void()> m_onClose;
};

// The texts and card tables for the views.
class WhatsNewTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit WhatsNewTexts(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QVariantMap welcomePage() const;
    Q_INVOKABLE QVariantMap applicationsPage() const;
    Q_INVOKABLE QVariantMap aiPage() const;
    Q_INVOKABLE QVariantMap devtoolsPage() const;
    Q_INVOKABLE QVariantMap studioPage() const;
};

// The what's-new windows over Qt Quick: each one an ApplicationWindow made from
// WhatsNewWindow.qml in the application's engine, with the edition's model.
class QuickWhatsNewHost : public WhatsNewHost {
public:
    struct Hooks {
        std::function<void(bool track, bool center)> showSitesWindow;
        std::function<void()> settlePolicy;
        std::function<bool()> isOnboardingCompleted;
        std::function<bool()> isDevtoolsEnabled;
        // Usage events; the local analytics sink when not set.
        WhatsNewTracker track;
    };

    QuickWhatsNewHost(QQmlEngine& engine, WhatsNewSettings& settings, Hooks hooks);

    std::unique_ptr<WhatsNewWindow> createWindow(WhatsNewEdition edition, bool keepStudio,
                                                 std::function<void()> onClose) override;
    void enterRegularPolicy() override;
    void settlePolicyAfterClose() override;
    void showSitesWindow(bool track, bool center) override;
    bool isOnboardingCompleted() override;
    bool isDevtoolsEnabled() override;
    WhatsNewSettings& settings() override { return m_settings; }
    void track(const QString& event, const QVariantMap& properties) override;
    void runLater(std::function<void()> job) override;

    // The last window made (tests look into it).
    QQuickWindow* lastWindow() const { return m_lastWindow; }

private:
    QQmlEngine& m_engine;
    WhatsNewSettings& m_settings;
    Hooks m_hooks;
    QPointer<QQuickWindow> m_lastWindow;
};

// The settings of the application state.
class AppStateWhatsNewSettings : public WhatsNewSettings {
public:
    explicit AppStateWhatsNewSettings(AppState& state) : m_state(state) {}
    bool studioEnabled() const override;
    void setStudioEnabled(bool on) override;
    bool devServerAutoStartEnabled() const override;
    void setDevServerAutoStartEnabled(bool on) override;
    bool studioBadgeEnabled() const override;
    void setStudioBadgeEnabled(bool on) override;
    bool showDockIcon() const override;
    void setShowDockIcon(bool on) override;

private:
    AppState& m_state;
};

} // namespace zenk
