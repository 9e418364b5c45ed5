#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace zenk {

// Looks for newer builds of every installed PHP version: once when started, then every
// 24 hours, and on demand ("Check for Updates…", after an install). Each cycle ends
// with one "PHPVersionUpdateAvailable" notification whose user info
// {"updateAvailable": Bool} is true when any installed version has a newer build.
// Main thread only.
class PhpVersionManager : public QObject {
    Q_OBJECT
public:
    static PhpVersionManager& shared();

    static constexpr int checkIntervalMs = 86'400'000;  // 24 hours

    // (Re)starts periodic checking: replaces the timer and runs one cycle at once.
    void startUpdateChecks();
    // Stops future firings; a cycle already running still finishes and posts.
    void stopUpdateChecks();
    bool isChecking() const { return m_timer != nullptr; }
    QTimer* timer() const { return m_timer; }

    // One cycle over installedPhpVersions(); `done` (optional) gets the posted value.
    void checkForUpdates(std::function<void(bool)> done = {});

private:
    PhpVersionManager() = default;
    QPointer<QTimer> m_timer;
};

} // namespace zenk
