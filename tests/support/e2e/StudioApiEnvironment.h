#pragma once

// The application's API environment with the studio's page sockets handed to a test's
// orchestrator, as the shell's environment hands them to the application's. It also
// counts the sockets that reached the application and keeps the pages' greetings, so a
// test can tell whether a page got through at all. Header-only: its includers link
// zenk_api and zenk_studio.

#include "api/AppApiEnvironment.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <atomic>
#include <mutex>

namespace zenk::test {

class StudioApiEnvironment : public AppApiEnvironment {
public:
    DevtoolsOrchestrator* studio = nullptr;
    // Page sockets the API server accepted and handed on.
    std::atomic<int> connected{0};

    std::optional<QString> unavailable(ApiSubsystem subsystem) const override
    {
        if (subsystem == ApiSubsystem::studioOrchestrator) return std::nullopt;
        return AppApiEnvironment::unavailable(subsystem);
    }
    bool isDevtoolsEnabled() const override { return true; }
    void browserConnected(const http::WebSocketSessionPtr& socket, const QString& site) override
    {
        ++connected;
        studio->browserConnected(socket, site);
    }
    void browserDisconnected(const http::WebSocketSessionPtr& socket) override { studio->browserDisconnected(socket); }
    void receiveBrowserMessage(const QByteArray& text, const http::WebSocketSessionPtr& socket) override
    {
        const QJsonObject message = QJsonDocument::fromJson(text).object();
        if (message.value(QStringLiteral("type")).toString() == QLatin1String("session.hello")) {
            std::lock_guard guard(m_lock);
            m_hellos.append(message);
        }
        studio->receiveBrowserMessage(text, socket);
    }

    // The pages' reports of their loads ("/ai-context") reach the test's orchestrator.
    void updatePageContext(const QString& site, const QJsonValue& context) override { studio->updatePageContext(site, context); }
    void recordPageLoad(const QString& site, const QJsonValue& error, const QJsonValue& context, const QJsonValue& request) override
    {
        studio->recordPageLoad(site, error, context, request);
    }

    // The dumps the API server captures reach the sites' studio pages, as in the application.
    bool wantsCapturedDumps() const override { return true; }
    void dumpsCaptured(const QList<QPair<QString, QJsonObject>>& captured) override
    {
        QMetaObject::invokeMethod(studio, [studio = studio, captured] {
            runners::RunnerHub::of(*studio).dumpsFeed().deliver(studio->sessions(), captured);
        });
    }

    // The "session.hello" messages of the pages, in arrival order.
    QList<QJsonObject> hellos() const
    {
        std::lock_guard guard(m_lock);
        return m_hellos;
    }

private:
    mutable std::mutex m_lock;
    QList<QJsonObject> m_hellos;
};

} // namespace zenk::test
