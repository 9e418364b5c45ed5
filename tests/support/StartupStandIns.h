#pragma once

// Stand-ins for the start-up's collaborators in tests that run the real start-up. Header
// only: it needs zenk_startup, which only those tests link.

#include "startup/HelperInstallation.h"
#include "startup/Zenk.h"

namespace zenk::test {

// A helper that is installed and current, so the start-up never tries to install one.
class UpToDateHelper : public HelperInstallation {
public:
    Status status() override { return {true, true}; }
    bool filesInstalled() override { return true; }
    void invalidate() override {}
    Result install(const QString&) override { return Result::Failed; }
};

// Counts how often the start-up handed over to the rest of the application.
class Continuation : public StartupDelegate {
public:
    int finished = 0;
    void finishStartup() override { ++finished; }
};

} // namespace zenk::test
