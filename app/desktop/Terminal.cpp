#include "desktop/Terminal.h"

#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "platform/ShellQuote.h"
#include "desktop/Desktop.h"

#include <algorithm>

namespace zenk {

namespace {

QString programOf(Terminal::Emulator emulator)
{
    switch (emulator) {
    case Terminal::Emulator::terminal:
        return QStringLiteral("x-terminal-emulator");
    case Terminal::Emulator::gnomeTerminal:
        return QStringLiteral("gnome-terminal");
    case Terminal::Emulator::konsole:
        return QStringLiteral("konsole");
    }
    return {};
}

// The emulator's arguments that run argv in a new window, after the folder options.
QStringList runArguments(Terminal::Emulator emulator, const QString& path, const QStringList& argv)
{
    switch (emulator) {
    case Terminal::Emulator::terminal:
        return QStringList{QStringLiteral("-e")} + argv;
    case Terminal::Emulator::gnomeTerminal:
        return QStringList{QStringLiteral("--working-directory=") + path, QStringLiteral("--")} + argv;
    case Terminal::Emulator::konsole:
        return QStringList{QStringLiteral("--workdir"), path, QStringLiteral("-e")} + argv;
    }
    return argv;
}

bool isPlainName(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

} // namespace

std::optional<Terminal::Emulator> Terminal::chosenEmulator()
{
    const QString value = UserDefaults::stringValue(preferenceKey).value_or(QStringLiteral("terminal"));
    if (value == QLatin1String("terminal"))
        return Emulator::terminal;
    if (value == QLatin1String("gnome-terminal"))
        return Emulator::gnomeTerminal;
    if (value == QLatin1String("konsole"))
        return Emulator::konsole;
    return std::nullopt;
}

Terminal::Launch Terminal::shellLaunch(Emulator emulator, const QString& path)
{
    switch (emulator) {
    case Emulator::terminal:
        return {programOf(emulator), {}, path};
    case Emulator::gnomeTerminal:
        return {programOf(emulator), {QStringLiteral("--working-directory=") + path}, path};
    case Emulator::konsole:
        return {programOf(emulator), {QStringLiteral("--workdir"), path}, path};
    }
    return {};
}

Terminal::Launch Terminal::commandLaunch(Emulator emulator, const QString& path, const QString& command)
{
    // The window stays open in an interactive shell once the command has ended.
    const QString script = QStringLiteral("clear; ") + command + QStringLiteral("; exec \"${SHELL:-/bin/bash}\"");
    return {programOf(emulator), runArguments(emulator, path, {QStringLiteral("/bin/bash"), QStringLiteral("-c"), script}),
            path};
}

std::optional<Terminal::Launch> Terminal::sshLaunch(Emulator emulator, const QString& user, const QString& host,
                                                    const QString& directory)
{
    if (!isPlainName(user) || !isPlainName(host) || user.contains(QLatin1Char('@')))
        return std::nullopt;
    // The remote command is a shell line on the server: the folder is quoted there.
    const QStringList argv{QStringLiteral("ssh"), QStringLiteral("-t"), QStringLiteral("--"), user + QLatin1Char('@') + host,
                           QStringLiteral("cd ") + shellQuote(directory) + QStringLiteral(" ; bash")};
    return Launch{programOf(emulator), runArguments(emulator, QString(), argv), QString()};
}

QString Terminal::yerrowBanner()
{
    return QStringLiteral("echo '#\n# Supercharge your yerrow session with autocompletion, a multi-line editor and more "
                          "with Wrenlow.\n# Learn more about Wrenlow: ")
        + wrenlowAddress + QStringLiteral(" \n#'; ") + yerrowCommand;
}

void Terminal::launch(const Launch& launch)
{
    if (!Desktop::shared().startDetached(launch.program, launch.arguments, launch.workingDirectory))
        logLine(QStringLiteral("[Terminal] could not start %1").arg(launch.program));
}

void Terminal::open(const QString& path)
{
    if (const auto emulator = chosenEmulator())
        launch(shellLaunch(*emulator, path));
}

void Terminal::openInTerminalApp(const QString& path, const QString& command)
{
    const Emulator emulator = chosenEmulator().value_or(Emulator::terminal);
    launch(command.isEmpty() ? shellLaunch(emulator, path) : commandLaunch(emulator, path, command));
}

void Terminal::sshInTerminal(const QString& user, const QString& host, const QString& directory)
{
    const auto ssh = sshLaunch(chosenEmulator().value_or(Emulator::terminal), user, host, directory);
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
