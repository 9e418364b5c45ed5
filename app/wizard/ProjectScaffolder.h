#pragma once

#include "core/ShellEvent.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>

namespace zenk {

class Shell;

// Creates one new framework project by running the framework installer ({bin}/torvane)
// with a PHP of 8.1 to 8.5 in a pseudo-terminal of 80 × 24, and reports the run as a
// short list of events. One scaffolder per run.
class ProjectScaffolder : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString name;
        QString starterKit = QStringLiteral("none");
        QString customStarterKit;
        QString database = QStringLiteral("sqlite");
        QString authProvider = QStringLiteral("torvane");
        QString testingFramework = QStringLiteral("pest");
        bool git = false;
        bool npm = true;
        bool zarnix = true;
        bool teams = false;
        bool useVolt = true;

        // The installer's arguments after "new", as one line: flags keep their own
        // blanks, so neighbours are separated by two and the line ends in a blank.
        QString installerArguments() const;
        // The same as an argument list (the line split at its blanks). Exact only for a
        // name without blanks and a package name that passes isValidPackageName, which
        // run() checks before it starts anything.
        QStringList installerArgumentList() const;
        bool supportsTeams() const;
    };

    struct Event {
        enum class Kind { Output, Failed, Error, Finished };
        Kind kind = Kind::Output;
        QString text;  // output text or error message
        int exitCode = 0;
        bool operator==(const Event&) const = default;
        static Event output(const QString& t) { return {Kind::Output, t, 0}; }
        static Event failed(int code) { return {Kind::Failed, {}, code}; }
        static Event error(const QString& m) { return {Kind::Error, m, 0}; }
        static Event finished() { return {Kind::Finished, {}, 0}; }
    };

    explicit ProjectScaffolder(QObject* parent = nullptr);
    ~ProjectScaffolder() override;

    // Starts the installer in `folder`; events follow on the main thread. A name or a
    // package that would not reach the installer as one argument, or no PHP in range,
    // reports `error` at once and starts nothing.
    void run(const Options& options, const QString& folder);
    // Ends the installer's process group (SIGTERM, then SIGKILL after 2 s); the run then
    // ends with its ordinary events.
    void cancel();
    bool isRunning() const;

    // The PHP executable for the installer, or the failure message.
    static std::expected<QString, QString> phpBinary();
    // Composer's package-name rule ("vendor/package").
    static bool isValidPackageName(const QString& name);
    // The Composer repository that replaces the default registry for the installer's
    // composer steps: ZENK_PACKAGES_URL, else the "torvane_packages_url" setting; "" for
    // the default registry.
    static QString packagesUrl();

    // One shell event of a run as the owner sees it; `failureSeen` is the run's flag.
    static std::optional<Event> translate(const ShellEvent& event, bool& failureSeen);

signals:
    void event(const zenk::ProjectScaffolder::Event& event);

private:
    std::unique_ptr<Shell> m_process;
    bool m_failureSeen = false;
};

} // namespace zenk
