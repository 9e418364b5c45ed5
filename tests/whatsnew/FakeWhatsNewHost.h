/*
 * Stands in for the desktop behind the what's-new window manager, so that its behaviour can be
 * tested without real windows. Window, policy, settings and tracking calls write into one log
 * shared by the host, its windows and its settings, so a test can compare their order in a single
 * list. Questions such as isOnboardingCompleted() leave no line and answer from public fields that
 * a test sets beforehand. Work given to runLater() waits until the test calls runQueued().
 */
#pragma once

#include "whatsnew/WhatsNewHost.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace zenk::test {

struct FakeWhatsNewSettings : WhatsNewSettings {
    bool studio = true;
    bool autoStart = true;
    bool badge = true;
    bool dock = true;
    QStringList* log = nullptr;

    bool studioEnabled() const override { return studio; }
    void setStudioEnabled(bool on) override { studio = on; note(QStringLiteral("studio=%1").arg(on)); }
    bool devServerAutoStartEnabled() const override { return autoStart; }
    void setDevServerAutoStartEnabled(bool on) override { autoStart = on; note(QStringLiteral("autostart=%1").arg(on)); }
    bool studioBadgeEnabled() const override { return badge; }
    void setStudioBadgeEnabled(bool on) override { badge = on; note(QStringLiteral("badge=%1").arg(on)); }
    bool showDockIcon() const override { return dock; }
    void setShowDockIcon(bool on) override { dock = on; note(QStringLiteral("dock=%1").arg(on)); }
    // Without a log the setters still store their value, so the settings also work on their own.
    // arg() turns a bool into 1 or 0, which gives lines such as "dock=0".
    void note(const QString& line) { if (log) *log << line; }
};

struct TrackedEvent {
    QString name;
    QVariantMap properties;
};

// A window host that records what the manager asks of it, in order. Its windows close
// like real ones: close() runs the handler the manager gave.
class FakeWhatsNewHost : public WhatsNewHost {
public:
    struct Window : WhatsNewWindow {
        FakeWhatsNewHost* host;
        std::function<void()> onClose;
        bool visible = false;
        bool key = false;
        bool isVisible() const override { return visible; }
        bool isKey() const override { return key; }
        void makeKeyAndOrderFront() override
        {
            visible = true;
            key = true;
            host->log << QStringLiteral("raise");
        }
        // State and log line come before the handler, so the handler finds the window hidden and
        // whatever it logs lands after "close". The window must have been given a handler.
        void close() override
        {
            visible = false;
            key = false;
            host->log << QStringLiteral("close");
            onClose();
        }
    };

    FakeWhatsNewHost() { settingsState.log = &log; }

    std::unique_ptr<WhatsNewWindow> createWindow(WhatsNewEdition edition, bool keepStudio,
                                                 std::function<void()> onClose) override
    {
        log << QStringLiteral("create %1 keepStudio=%2")
                   .arg(edition == WhatsNewEdition::zenk2 ? QStringLiteral("zenk2") : QStringLiteral("studio"))
                   .arg(keepStudio);
        auto window = std::make_unique<Window>();
        window->host = this;
        window->onClose = std::move(onClose);
        lastWindow = window.get();
        ++windowsMade;
        return window;
    }
    void enterRegularPolicy() override { log << QStringLiteral("regular"); }
    void settlePolicyAfterClose() override { log << QStringLiteral("settle"); }
    void showSitesWindow(bool track, bool center) override
    {
        log << QStringLiteral("sites track=%1 center=%2").arg(track).arg(center);
    }
    bool isOnboardingCompleted() override { return onboardingCompleted; }
    bool isDevtoolsEnabled() override { return devtools; }
    WhatsNewSettings& settings() override { return settingsState; }
    void track(const QString& event, const QVariantMap& properties) override
    {
        events << TrackedEvent{event, properties};
        log << QStringLiteral("event ") + event;
    }
    void runLater(std::function<void()> job) override { queued << std::move(job); }
    // Runs the queued jobs, as the next turn of the main loop would.
    void runQueued()
    {
        // Emptying the list first keeps a job that calls runLater() from changing the list being
        // walked; its new job waits for the next runQueued().
        const auto jobs = std::exchange(queued, {});
        for (const auto& job : jobs)
            job();
    }

    FakeWhatsNewSettings settingsState;
    QStringList log;
    QList<TrackedEvent> events;
    QList<std::function<void()>> queued;
    // Not owned and not reset on close: it can be used as long as the receiver of the unique_ptr
    // keeps the window.
    Window* lastWindow = nullptr;
    int windowsMade = 0;
    bool onboardingCompleted = true;
    bool devtools = true;
};

} // namespace zenk::test
