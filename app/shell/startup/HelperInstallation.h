#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zenk {

// What the start-up needs of the privileged helper's installation: its cached status,
// the cache's invalidation and the installation itself. The system implementation uses
// the helper installation cache and pkexec; tests inject a fake.
class HelperInstallation {
public:
    struct Status {
        bool installed = false;
        bool upToDate = false;
    };
    enum class Result { Installed, Cancelled, Failed };

    virtual ~HelperInstallation() = default;

    // The cached status (never a forced refresh).
    virtual Status status() = 0;
    virtual void invalidate() = 0;
    // Installs or updates the helper, asking for the administrator's password with
    // `prompt` where the system lets us; returns when the installation has ended.
    virtual Result install(const QString& prompt) = 0;
};

// The real installation: HelperInstallationCache::shared() for the status, and the
// shipped install script run through pkexec (directly when already root).
class SystemHelperInstallation : public HelperInstallation {
public:
    // Runs argv to completion and returns its exit code (-1 when it could not start).
    using Runner = std::function<int(const QStringList& argv)>;

    SystemHelperInstallation();
    explicit SystemHelperInstallation(Runner runner);

    Status status() override;
    void invalidate() override;
    Result install(const QString& prompt) override;

    // The command that installs the helper: the shipped install script with the helper
    // executable beside the application, behind "pkexec" for an ordinary user.
    static QStringList installCommand(bool asRoot);
    // pkexec's exit code for a dismissed authentication dialog.
    static constexpr int kPkexecDismissed = 126;

private:
    Runner m_runner;
};

} // namespace zenk
