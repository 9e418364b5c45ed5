#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// Opens a folder, an SSH session or the framework's REPL in the user's terminal
// emulator, chosen by the preference "default_terminal": "terminal" (also when absent:
// the desktop's x-terminal-emulator), "gnome-terminal" or "konsole". Terminals are
// started with argument lists and the folder as their working directory; no path or
// name from outside is ever part of a shell line without quoting.
class Terminal {
public:
    Terminal() = delete;

    enum class Emulator { terminal, gnomeTerminal, konsole };

    struct Launch {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        bool operator==(const Launch&) const = default;
    };

    static inline const QString preferenceKey = QStringLiteral("default_terminal");
    static inline const QString yerrowCommand = QStringLiteral("php ostrel yerrow");
    static inline const QString wrenlowAddress = QStringLiteral("https://wrenlow.dev");

    // The emulator the preference names; none for an unknown value.
    static std::optional<Emulator> chosenEmulator();

    // A shell in the folder.
    static Launch shellLaunch(Emulator emulator, const QString& path);
    // `command` (a shell line of our own) run in the folder, then an interactive shell.
    static Launch commandLaunch(Emulator emulator, const QString& path, const QString& command);
    // An SSH login that starts in `directory` on the server; none when the user or host
    // is not a plain name (empty, blank, control characters, or an "@" in the user).
    static std::optional<Launch> sshLaunch(Emulator emulator, const QString& user, const QString& host,
                                           const QString& directory);
    // The REPL line with its banner that points to the scratchpad application.
    static QString yerrowBanner();

    // A shell in the folder, in the chosen terminal; nothing for an unknown preference.
    static void open(const QString& path);
    // The command in the folder, in the chosen terminal (x-terminal-emulator when the
    // preference is unknown).
    static void openInTerminalApp(const QString& path, const QString& command);
    static void sshInTerminal(const QString& user, const QString& host, const QString& directory);
    // The framework's REPL in the folder.
    static void openYerrow(const QString& path);

private:
    static void launch(const Launch& launch);
};

} // namespace zenk
