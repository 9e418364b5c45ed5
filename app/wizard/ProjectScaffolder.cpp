/*
 * Runs the framework installer as a child process in a pseudo-terminal and turns the shell's
 * events into those the owner sees. run() checks the project name, the custom package and the PHP
 * binary before it starts the process; a refusal is reported through the event loop after run()
 * has returned. The options are first written as one line and then split at its blanks, so these
 * checks must come before the split. m_failureSeen carries a failure over to the later stop event,
 * which keeps a failed run from also reporting that it finished.
 */
#include "wizard/ProjectScaffolder.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "core/UserDefaults.h"
#include "runtimes/PhpVersion.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>

namespace zenk {

namespace {

// Lower case only, with single separators, except that the part after the slash may hold two
// hyphens in a row: "acme/my--kit" passes, while "acme/my__kit", "my--co/kit" and "Acme/kit" do
// not.
const QRegularExpression& packagePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^[a-z0-9]([_.-]?[a-z0-9]+)*/[a-z0-9](([_.]|-{1,2})?[a-z0-9]+)*$"));
    return pattern;
}

} // namespace

QString ProjectScaffolder::Options::installerArguments() const
{
    // With the default options, the name "my app" ends up as the arguments my-app,
    // --no-interaction, --database=sqlite, --npm, --pest and --zarnix.
    QString line = QString(name).replace(QLatin1Char(' '), QLatin1Char('-'));
    line += QStringLiteral(" --no-interaction --database=") + database + QLatin1Char(' ');
    if (npm)
        line += QStringLiteral(" --npm ");
    if (git)
        line += QStringLiteral(" --git ");
    if (starterKit == QLatin1String("react")) {
        line += QStringLiteral(" --react ");
    } else if (starterKit == QLatin1String("vue")) {
        line += QStringLiteral(" --vue ");
    } else if (starterKit == QLatin1String("svelte")) {
        line += QStringLiteral(" --svelte ");
    } else if (starterKit == QLatin1String("livewire")) {
        line += QStringLiteral(" --livewire ");
        // The class-component flag belongs to the livewire kit with the "torvane" login and Volt
        // turned off; with another login the Volt choice has no effect here.
        if (authProvider == QLatin1String("torvane") && !useVolt)
            line += QStringLiteral(" --livewire-class-components ");
    } else if (starterKit == QLatin1String("custom")) {
        line += QStringLiteral(" --using=") + customStarterKit + QLatin1Char(' ');
    }
    // The "torvane" login is expressed by adding no flag.
    if (authProvider == QLatin1String("none"))
        line += QStringLiteral(" --no-authentication ");
    else if (authProvider == QLatin1String("workos"))
        line += QStringLiteral(" --workos ");
    // A teams choice that does not fit the kit or login is left out rather than refused.
    if (supportsTeams() && teams)
        line += QStringLiteral(" --teams ");
    // Any value other than "pest" selects PHPUnit.
    line += testingFramework == QLatin1String("pest") ? QStringLiteral(" --pest ") : QStringLiteral(" --phpunit ");
    if (zarnix)
        line += QStringLiteral(" --zarnix ");
    return line;
}

QStringList ProjectScaffolder::Options::installerArgumentList() const
{
    // Neighbouring flags are two blanks apart, so without SkipEmptyParts the installer would
    // receive empty arguments.
    return installerArguments().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool ProjectScaffolder::Options::supportsTeams() const
{
    if (starterKit == QLatin1String("none") || starterKit == QLatin1String("custom"))
        return false;
    if (authProvider == QLatin1String("none"))
        return false;
    // Livewire with the "torvane" login has teams just in its Volt form, the same condition that
    // keeps --livewire-class-components away. With "workos" the Volt choice does not matter.
    if (starterKit == QLatin1String("livewire") && authProvider == QLatin1String("torvane"))
        return useVolt;
    return true;
}

ProjectScaffolder::ProjectScaffolder(QObject* parent)
    : QObject(parent)
    , m_process(std::make_unique<Shell>())
{
    // Shell events that translate() maps to nothing, such as the start, are not passed on.
    connect(m_process.get(), &Shell::event, this, [this](const ShellEvent& shellEvent) {
        if (const auto translated = translate(shellEvent, m_failureSeen))
            emit event(*translated);
    });
}

// Defined here because the header merely declares Shell, and unique_ptr needs the complete type to
// delete it.
ProjectScaffolder::~ProjectScaffolder() = default;

std::expected<QString, QString> ProjectScaffolder::phpBinary()
{
    auto path = phpBinaryPath(QStringLiteral("8.1"), QStringLiteral("8.5"));
    if (!path) {
        // An empty error text means the lookup gave no reason, so a general message takes its
        // place.
        if (path.error().isEmpty())
            return std::unexpected(QStringLiteral("Failed to find a compatible PHP binary."));
        return std::unexpected(path.error());
    }
    return *path;
}

bool ProjectScaffolder::isValidPackageName(const QString& name)
{
    return packagePattern().match(name).hasMatch();
}

QString ProjectScaffolder::packagesUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("ZENK_PACKAGES_URL");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return UserDefaults::stringValue(QStringLiteral("torvane_packages_url")).value_or(QString());
}

std::optional<ProjectScaffolder::Event> ProjectScaffolder::translate(const ShellEvent& event, bool& failureSeen)
{
    switch (event.kind) {
    case ShellEvent::Kind::Output:
    case ShellEvent::Kind::Error:
        // Error output is shown like any output; it is no failure by itself.
        return Event::output(event.text);
    case ShellEvent::Kind::Failed:
        failureSeen = true;
        return Event::failed(event.status);
    case ShellEvent::Kind::Started:
        return std::nullopt;
    case ShellEvent::Kind::Stopped:
        // A Failed event followed by Stopped yields one failed event; a Stopped with no failure
        // before it yields finished.
        if (failureSeen)
            return std::nullopt;
        return Event::finished();
    }
    return std::nullopt;
}

void ProjectScaffolder::run(const Options& options, const QString& folder)
{
    // A failure left over from an earlier run would otherwise suppress this run's finished event.
    m_failureSeen = false;
    // Each value reaches the installer as one argument: a name or package that the
    // argument line would split (or that carries shell syntax) is refused here.
    static const QRegularExpression nameRule(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    // The same replacement as in installerArguments(), so the text checked is the text passed on.
    // "my app" becomes "my-app" and passes; "-x" is refused, since it would read as an option, and
    // so is "a..b".
    const QString name = QString(options.name).replace(QLatin1Char(' '), QLatin1Char('-'));
    if (!nameRule.match(name).hasMatch() || name.contains(QLatin1String(".."))) {
        // The zero timer delivers the error after run() has returned, and it is dropped if this
        // object is destroyed first.
        QTimer::singleShot(0, this, [this, name] {
            emit event(Event::error(QStringLiteral("“") + name + QStringLiteral("” is not a valid project name.")));
        });
        return;
    }
    if (options.starterKit == QLatin1String("custom") && !isValidPackageName(options.customStarterKit)) {
        const QString package = options.customStarterKit;
        QTimer::singleShot(0, this, [this, package] {
            emit event(Event::error(QStringLiteral("“") + package
                                    + QStringLiteral("” is not a Composer package name (vendor/package).")));
        });
        return;
    }
    const auto php = phpBinary();
    if (!php) {
        const QString message = php.error();
        QTimer::singleShot(0, this, [this, message] { emit event(Event::error(message)); });
        return;
    }
    // The PHP binary comes first, so the installer runs under the version found above.
    QStringList argv{*php, Paths::binPath() + QStringLiteral("torvane"), QStringLiteral("new")};
    argv += options.installerArgumentList();
    Environment extra;
    // The variable is added just when a URL is set, so an empty setting does not reach the
    // installer as an empty value.
    if (const QString url = packagesUrl(); !url.isEmpty())
        extra.insert(QStringLiteral("ZENK_PACKAGES_URL"), url);
    m_process->runInPseudoTerminal(argv, folder, 80, 24, extra);
}

bool ProjectScaffolder::isRunning() const
{
    return m_process->isRunning();
}

void ProjectScaffolder::cancel()
{
    const auto handle = m_process->task();
    if (!handle) {
        // Still waiting for the user's PATH: it is not started at all.
        if (m_process->isRunning())
            m_process->stop();
        return;
    }
    // The process id of an exited child may already belong to another process, so nothing is
    // signalled.
    if (handle->hasExited())
        return;
    // The installer is this user's own child in a group of its own: it is ended here,
    // without the privileged helper, composer and npm included.
    const pid_t group = handle->pid();
    ::kill(-group, SIGTERM);
    // A negative id addresses the whole process group. The lambda holds its own copy of the handle
    // and checks again for an exit within the two seconds. The timer is tied to this object, which
    // must outlive the delay for SIGKILL to be sent.
    QTimer::singleShot(2000, this, [handle, group] {
        if (!handle->hasExited())
            ::kill(-group, SIGKILL);
    });
}

} // namespace zenk
