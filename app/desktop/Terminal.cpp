/*
 * Turns a request for a shell, a command or an SSH session into a program, an argument list and a
 * working directory, then starts it detached. A table holds each emulator's preference value,
 * label and program, and small helpers hold its option spellings. The launch builders combine
 * these without starting anything; the opening methods choose the emulator from the preference and
 * start the result. Failures go to a process-wide reporter, or to a desktop notification when none
 * is set.
 */
#include "desktop/Terminal.h"

#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "platform/ShellQuote.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopNotifications.h"

#include <algorithm>

namespace zenk {

namespace {

struct EmulatorSpec {
    Terminal::Emulator emulator;
    // Compared with the stored preference, so changing one turns an existing user's choice into an
    // unknown value.
    const char* value;
    const char* label;
    const char* program;
};

// In the order the settings offer them: the desktop's default first.
const EmulatorSpec kEmulators[] = {
    {Terminal::Emulator::terminal, "terminal", "Desktop default", "x-terminal-emulator"},
    {Terminal::Emulator::gnomeTerminal, "gnome-terminal", "GNOME Terminal", "gnome-terminal"},
    {Terminal::Emulator::gnomeConsole, "kgx", "GNOME Console", "kgx"},
    {Terminal::Emulator::konsole, "konsole", "Konsole", "konsole"},
    {Terminal::Emulator::xfceTerminal, "xfce4-terminal", "Xfce Terminal", "xfce4-terminal"},
    {Terminal::Emulator::kitty, "kitty", "kitty", "kitty"},
    {Terminal::Emulator::alacritty, "alacritty", "Alacritty", "alacritty"},
    {Terminal::Emulator::wezterm, "wezterm", "WezTerm", "wezterm"},
    {Terminal::Emulator::foot, "foot", "foot", "foot"},
};

// An emulator without a row gets the first one, so a new enumerator that is missing from the table
// would run x-terminal-emulator.
const EmulatorSpec& specOf(Terminal::Emulator emulator)
{
    for (const EmulatorSpec& spec : kEmulators) {
        if (spec.emulator == emulator)
            return spec;
    }
    return kEmulators[0];
}

// The emulator's own option for the folder it opens in ("" for the desktop's default,
// which has none: it starts in its working directory).
QStringList folderArguments(Terminal::Emulator emulator, const QString& path)
{
    // An SSH session passes an empty path, since its folder is on the server; no folder option is
    // written then.
    if (path.isEmpty())
        return {};
    switch (emulator) {
    case Terminal::Emulator::terminal:
        return {};
    case Terminal::Emulator::gnomeTerminal:
    case Terminal::Emulator::gnomeConsole:
    case Terminal::Emulator::xfceTerminal:
    case Terminal::Emulator::foot:
        // Option and path form one argument here, while the cases below pass them as two.
        return {QStringLiteral("--working-directory=") + path};
    case Terminal::Emulator::konsole:
        return {QStringLiteral("--workdir"), path};
    case Terminal::Emulator::kitty:
        return {QStringLiteral("--directory"), path};
    case Terminal::Emulator::alacritty:
        return {QStringLiteral("--working-directory"), path};
    case Terminal::Emulator::wezterm:
        return {QStringLiteral("--cwd"), path};
    }
    return {};
}

// What comes before the folder option (WezTerm opens a window with "start").
QStringList leadingArguments(Terminal::Emulator emulator)
{
    return emulator == Terminal::Emulator::wezterm ? QStringList{QStringLiteral("start")} : QStringList{};
}

// The emulator's option that runs argv, after the folder options.
QStringList runOption(Terminal::Emulator emulator)
{
    switch (emulator) {
    case Terminal::Emulator::terminal:
    case Terminal::Emulator::konsole:
    case Terminal::Emulator::alacritty:
        return {QStringLiteral("-e")};
    case Terminal::Emulator::gnomeTerminal:
    case Terminal::Emulator::gnomeConsole:
    case Terminal::Emulator::wezterm:
        // Ends the emulator's own options, so that those in argv, such as ssh's -t, are left to
        // the command.
        return {QStringLiteral("--")};
    case Terminal::Emulator::xfceTerminal:
        // Unlike this emulator's -e, which takes the command as one string, -x takes the rest of
        // the argument list.
        return {QStringLiteral("-x")};
    case Terminal::Emulator::kitty:
    case Terminal::Emulator::foot:
        // The command follows as plain trailing arguments, without an option before it.
        return {};
    }
    return {};
}

// The emulator's arguments that run argv in a new window.
QStringList runArguments(Terminal::Emulator emulator, const QString& path, const QStringList& argv)
{
    // The order matters, because what follows the run option belongs to the command. With the path
    // /srv/a and argv "ssh", WezTerm gets: start --cwd /srv/a -- ssh, and kitty gets: --directory
    // /srv/a ssh.
    return leadingArguments(emulator) + folderArguments(emulator, path) + runOption(emulator) + argv;
}

// Built on first use, so it does not depend on the initialisation order of other files' statics.
std::function<void(const QString&)>& failureReporter()
{
    static std::function<void(const QString&)> reporter;
    return reporter;
}

bool isPlainName(const QString& text)
{
    // none_of is true for an empty range, so an empty name would pass without this test.
    if (text.trimmed().isEmpty())
        return false;
    // Looks at the whole text, not just its ends: "web 1" is refused and "web-1" accepted.
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

} // namespace

// The match is exact and case-sensitive: "konsole" is found, "Konsole" is not.
std::optional<Terminal::Emulator> Terminal::emulatorForValue(const QString& value)
{
    for (const EmulatorSpec& spec : kEmulators) {
        if (value == QLatin1String(spec.value))
            return spec.emulator;
    }
    return std::nullopt;
}

// An absent preference counts as "terminal", so none always means that a value is stored but
// unknown. Callers decide whether to report that or fall back.
std::optional<Terminal::Emulator> Terminal::chosenEmulator()
{
    return emulatorForValue(UserDefaults::stringValue(preferenceKey).value_or(QStringLiteral("terminal")));
}

const QList<Terminal::Choice>& Terminal::knownEmulators()
{
    static const QList<Choice> choices = [] {
        QList<Choice> list;
        for (const EmulatorSpec& spec : kEmulators)
            list.append({spec.emulator, QString::fromLatin1(spec.value), QString::fromLatin1(spec.label)});
        return list;
    }();
    return choices;
}

// Keeps the table's order and looks the programs up again on each call, unlike the full list,
// which is built once.
QList<Terminal::Choice> Terminal::installedEmulators()
{
    QList<Choice> installed;
    for (const Choice& choice : knownEmulators()) {
        if (!Desktop::shared().findExecutable(program(choice.emulator)).isEmpty())
            installed.append(choice);
    }
    return installed;
}

QString Terminal::program(Emulator emulator) { return QString::fromLatin1(specOf(emulator).program); }

Terminal::Launch Terminal::shellLaunch(Emulator emulator, const QString& path)
{
    // The path is given twice because the desktop default has no folder option and relies on the
    // working directory alone.
    return {program(emulator), leadingArguments(emulator) + folderArguments(emulator, path), path};
}

// The command goes into the script unquoted, so it must already be valid shell text. For "php -v"
// bash runs: clear; php -v; exec "${SHELL:-/bin/bash}". The semicolons let the shell open even
// when the command fails.
Terminal::Launch Terminal::commandLaunch(Emulator emulator, const QString& path, const QString& command)
{
    // The window stays open in an interactive shell once the command has ended.
    const QString script = QStringLiteral("clear; ") + command + QStringLiteral("; exec \"${SHELL:-/bin/bash}\"");
    return {program(emulator), runArguments(emulator, path, {QStringLiteral("/bin/bash"), QStringLiteral("-c"), script}),
            path};
}

// For deploy, web1 and a folder, ssh gets deploy@web1 and a remote line that changes to the quoted
// folder and starts bash, even if the change fails. As a remote command is given, -t is needed for
// a terminal, and the double dash keeps a user that begins with "-" from being read as an option.
std::optional<Terminal::Launch> Terminal::sshLaunch(Emulator emulator, const QString& user, const QString& host,
                                                    const QString& directory)
{
    if (!isPlainName(user) || !isPlainName(host) || user.contains(QLatin1Char('@')))
        return std::nullopt;
    // The remote command is a shell line on the server: the folder is quoted there.
    const QStringList argv{QStringLiteral("ssh"), QStringLiteral("-t"), QStringLiteral("--"), user + QLatin1Char('@') + host,
                           QStringLiteral("cd ") + shellQuote(directory) + QStringLiteral(" ; bash")};
    return Launch{program(emulator), runArguments(emulator, QString(), argv), QString()};
}

// The banner is echoed inside single quotes with real line breaks, so its text and the address
// must not contain a single quote. The REPL starts after it in the same shell line.
QString Terminal::yerrowBanner()
{
    return QStringLiteral("echo '#\n# Supercharge your yerrow session with autocompletion, a multi-line editor and more "
                          "with Wrenlow.\n# Learn more about Wrenlow: ")
        + wrenlowAddress + QStringLiteral(" \n#'; ") + yerrowCommand;
}

QString Terminal::notStartedText(const QString& program)
{
    return QStringLiteral("The terminal could not be opened: %1 did not start. Choose another one in Settings → General → "
                          "Terminal.")
        .arg(program);
}

void Terminal::setFailureReporter(std::function<void(const QString&)> reporter) { failureReporter() = std::move(reporter); }

void Terminal::reportFailure(const QString& text)
{
    logLine(QStringLiteral("[Terminal] ") + text);
    // Calling an empty std::function throws, hence the test; setting an empty reporter brings the
    // notification back.
    if (failureReporter())
        failureReporter()(text);
    else
        DesktopNotifications::shared().post(QStringLiteral("Zenk"), text, {});
}

void Terminal::launch(const Launch& launch)
{
    if (!Desktop::shared().startDetached(launch.program, launch.arguments, launch.workingDirectory))
        reportFailure(notStartedText(launch.program));
}

// An unknown preference is reported here and nothing opens, whereas the methods below fall back to
// the desktop default.
void Terminal::open(const QString& path)
{
    if (const auto emulator = chosenEmulator())
        launch(shellLaunch(*emulator, path));
    else
        reportFailure(unknownChoiceText);
}

void Terminal::openInTerminalApp(const QString& path, const QString& command)
{
    const Emulator emulator = chosenEmulator().value_or(Emulator::terminal);
    // An empty command must not reach commandLaunch: its script would begin "clear; ;", which bash
    // rejects as a syntax error.
    launch(command.isEmpty() ? shellLaunch(emulator, path) : commandLaunch(emulator, path, command));
}

void Terminal::sshInTerminal(const QString& user, const QString& host, const QString& directory)
{
    const auto ssh = sshLaunch(chosenEmulator().value_or(Emulator::terminal), user, host, directory);
    // A refused name is only logged; the failure reporter is not called.
    if (!ssh) {
        logLine(QStringLiteral("[Terminal] not an SSH user and host: %1@%2").arg(user, host));
        return;
    }
    launch(*ssh);
}

void Terminal::openYerrow(const QString& path)
{
    openInTerminalApp(path, yerrowBanner());
}

} // namespace zenk
