/*
 * Builds an AppState for tests with its effects replaced: reloads and nginx writes become names in
 * a call list, and queries get fixed replies. A small struct keeps the effects and the
 * orchestrator beside the state built from them.
 */
#pragma once

#include "desktop/AppState.h"
#include "desktop/StudioOrchestrator.h"

#include <memory>

namespace zenk::test {

// AppState's effects recorded instead of reaching nginx, the studio switch and services.
class QuietEffects : public AppStateEffects
{
public:
    QStringList calls;
    void reloadSites() override { calls << QStringLiteral("reloadSites"); }
    bool devtoolsEnabled() override { return true; }
    void setDevtoolsEnabled(bool) override {}
    void writeStudioNginxConfig() override { calls << QStringLiteral("writeStudioNginxConfig"); }
    void reloadNginx() override { calls << QStringLiteral("reloadNginx"); }
    QStringList installedPhpVersions() override { return {QStringLiteral("8.2")}; }
    bool restartService(const QString &, bool) override { return false; }
    QString detectDefaultNodeVersion() override { return QStringLiteral("v22.0.0"); }
};

struct TestAppState
{
    // The order of these fields matters: state is built from the two above it, and members are
    // initialised from top to bottom and destroyed in reverse.
    std::shared_ptr<QuietEffects> effects = std::make_shared<QuietEffects>();
    RecordingStudioOrchestrator orchestrator;
    std::unique_ptr<AppState> state = std::make_unique<AppState>(effects, orchestrator);
};

} // namespace zenk::test
