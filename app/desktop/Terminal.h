#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zenk {

// Opens a folder, an SSH session or the framework's REPL in the user's terminal
// emulator, chosen by the preference "default_terminal": "terminal" (also when absent:
// the desktop's x-terminal-emulator) or the program name of one of the emulators below.
// Terminals are started with argument lists, each given the folder with its own option
// and as its working directory; no path or name from outside is ever part of a shell
// line without quoting.
class Terminal {
public:
    Terminal() = delete;

    enum class Emulator { terminal, gnomeTerminal, gnomeConsole, konsole, xfceTerminal, kitty, alacritty, wezterm, foot };

    // An emulator as the settings offer it: its preference value and its name.
    struct Choice {
        Emulator emulator;
        QString value;
        QString label;
        bool operator==(const Choice&) const = default;
    };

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
    // The emulator a preference value names; none for an unknown value.
    static std::optional<Emulator> emulatorForValue(const QString& value);
    // Every emulator Zenk can start, in the order offered, and those whose program is on
    // the PATH (the desktop's default first).
    static const QList<Choice>& knownEmulators();
    static QList<Choice> installedEmulators();
    // The program an emulator runs.
    static QString program(Emulator emulator);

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

    // A shell in the folder, in the chosen terminal; for an unknown preference, or an
    // emulator that does not start, the user is told.
    static void open(const QString& path);
    // The command in the folder, in the chosen terminal (x-terminal-emulator when the
    // preference is unknown).
    static void openInTerminalApp(const QString& path, const QString& command);
    static void sshInTerminal(const QString& user, const QString& host, const QString& directory);
    // The framework's REPL in the folder.
    static void openYerrow(const QString& path);

    // What the user is told when the terminal does not open.
    static QString notStartedText(const QString& program);
    static inline const QString unknownChoiceText =
        QStringLiteral("No terminal is chosen that Zenk can open. Choose one in Settings → General → Terminal.");

    // Where the user is told: a desktop notification in the application; tests set their own.
    static void setFailureReporter(std::function<void(const QString&)> reporter);

private:
    static void launch(const Launch& launch);
    static void reportFailure(const QString& text);
};

} // namespace zenk
