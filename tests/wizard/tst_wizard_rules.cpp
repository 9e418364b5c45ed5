// The new-site wizard's rules without processes: the installer's arguments, the
// translation of shell events, the step label derived from output, line splitting and
// site names, the terminal screen, the output buffer's publication, and the view model's
// checks, history and event handling.
#include "core/LoginShell.h"
#include "core/Paths.h"
#include "core/SiteNames.h"
#include "core/terminal/TerminalScreen.h"
#include "core/TextLines.h"
#include "core/UserDefaults.h"
#include "services/optional/StoredService.h"
#include "wizard/InstallerOutputBuffer.h"
#include "wizard/InstallerStepTracker.h"
#include "wizard/ProjectScaffolder.h"
#include "wizard/WizardScreens.h"
#include "wizard/WizardViewModel.h"
#include "tests/support/LoginShellGate.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace zenk;

namespace {

// Labels are compared with this single character, U+2026, not with three dots: "Building
// assets..." is expected to come back as "Building assets" plus this one character.
const QString kEllipsis(QChar(0x2026));

ProjectScaffolder::Event output(const QString& text)
{
    // Lets the view model tests feed installer text straight into handleScaffolderEvent, as a run
    // would deliver it, without starting a process.
    return ProjectScaffolder::Event::output(text);
}

// Puts a stand-in for the zenk tool, which the wizard's link runs, into the bin folder.
bool installZenkTool(const QString& script)
{
    // Paths::binPath() is joined without a separator, so it has to end in a slash. Every test that
    // installs a tool writes this same file, and Truncate makes a shorter script replace a longer
    // one completely.
    QFile tool(Paths::binPath() + "zenk");
    // The steps depend on their order: the folder must exist before the file is opened, and the
    // script must be flushed before it may be run. The size is compared in UTF-8 bytes, so a
    // partial write counts as a failure. The first step that fails makes the result false. The
    // file is closed on return, which matters because Linux refuses to execute a file that is
    // still open for writing.
    return QDir().mkpath(Paths::binPath()) && tool.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && tool.write(script.toUtf8()) == script.toUtf8().size() && tool.flush()
        && tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// This user's processes whose working folder is `folder`.
QList<pid_t> processesWorkingIn(const QString& folder)
{
    // Works on Linux, where /proc has one folder per process, named by its number, with a "cwd"
    // link to the process's working folder. The result is a snapshot: a process started after the
    // listing is missed.
    QList<pid_t> found;
    // The kernel reports working folders with symbolic links resolved, so the wanted path has to
    // be resolved as well. The folder must exist: canonicalFilePath() is empty for a missing one,
    // and would then equal the empty target of any link that cannot be read.
    const QString wanted = QFileInfo(folder).canonicalFilePath();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        // Entries such as "self" or "meminfo" fail the number conversion and are skipped. The cwd
        // link of another user's process normally cannot be read and gives an empty target, which
        // matches no existing folder.
        if (isPid && QFileInfo("/proc/" + entry + "/cwd").symLinkTarget() == wanted)
            found << pid;
    }
    return found;
}

// A wizard whose run state a test sets directly: busy or failed without a process.
class StagedWizard : public WizardViewModel
{
public:
    using SiteWizard::setBusy;
    using SiteWizard::setHasError;
};

} // namespace

// Qt Test calls each private slot as a test, and a slot with a matching "_data" slot once for each
// row that one adds. The tests share the user defaults, the test root and the bin folder, so each
// one that needs a project folder uses a name of its own below the test root. Most view model
// tests hand events to the model directly; two link tests start or nearly start a real command.
class WizardRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and also before every data row. The keys hold the prompt history, the
    // remembered custom kits and the last chosen kit, which other tests write; without the removal
    // the exact lists compared below would depend on the order of the tests.
    void init()
    {
        UserDefaults::remove("zenk.newApp.promptHistory");
        UserDefaults::remove("lastStarterKits");
        UserDefaults::remove("zenk.newApp.lastStarterKit");
    }

    // --- installer arguments -----------------------------------------------------------

    void installerArguments_data()
    {
        // The columns are the options that vary; installerArguments() sets the name to "blog" in
        // each row and leaves the remaining options at their defaults, which is where --npm,
        // sqlite and --zarnix in the expected texts come from.
        QTest::addColumn<QString>("kit");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<bool>("volt");
        QTest::addColumn<bool>("teams");
        QTest::addColumn<QString>("testing");
        QTest::addColumn<bool>("git");
        QTest::addColumn<QString>("expected");

        // Volt is on here but leaves no trace, because it concerns Livewire. The "torvane" sign-in
        // is the installer's default and adds no argument either.
        QTest::newRow("react, own auth, pest")
            << "react" << "" << "torvane" << true << false << "pest" << false
            << "blog --no-interaction --database=sqlite  --npm  --react  --pest  --zarnix ";
        // With Livewire and the default sign-in, switching Volt off is what adds
        // --livewire-class-components. Teams were asked for, yet --teams must be missing from the
        // result.
        QTest::newRow("livewire class components drop teams")
            << "livewire" << "" << "torvane" << false << true << "pest" << false
            << "blog --no-interaction --database=sqlite  --npm  --livewire  --livewire-class-components  --pest  --zarnix ";
        QTest::newRow("livewire volt keeps teams")
            << "livewire" << "" << "torvane" << true << true << "pest" << false
            << "blog --no-interaction --database=sqlite  --npm  --livewire  --teams  --pest  --zarnix ";
        // Volt is off as in the class component row, but with this sign-in provider no class
        // component argument appears, so teams survive.
        QTest::newRow("livewire workos with teams")
            << "livewire" << "" << "workos" << false << true << "phpunit" << false
            << "blog --no-interaction --database=sqlite  --npm  --livewire  --workos  --teams  --phpunit  --zarnix ";
        // Without a kit there is nothing for teams or Volt to apply to, so both are ignored
        // although they are set. This is also the row that shows where --git goes: after --npm and
        // before the testing framework.
        QTest::newRow("no kit never has teams")
            << "none" << "" << "torvane" << true << true << "pest" << true
            << "blog --no-interaction --database=sqlite  --npm  --git  --pest  --zarnix ";
        // An empty package still yields "--using=" with nothing behind it. The arguments are built
        // without judging the package; createProject() does the checking beforehand.
        QTest::newRow("custom kit, even empty")
            << "custom" << "" << "torvane" << true << true << "pest" << false
            << "blog --no-interaction --database=sqlite  --npm  --using=  --pest  --zarnix ";
        // A testing framework other than "pest" ends up as --phpunit, here from the unknown value
        // "other". Choosing no authentication adds its own argument for a custom kit too.
        QTest::newRow("custom kit package")
            << "custom" << "acme/kit" << "none" << true << true << "other" << false
            << "blog --no-interaction --database=sqlite  --npm  --using=acme/kit  --no-authentication  --phpunit  --zarnix ";
        QTest::newRow("no authentication drops teams")
            << "vue" << "" << "none" << true << true << "pest" << false
            << "blog --no-interaction --database=sqlite  --npm  --vue  --no-authentication  --pest  --zarnix ";
        QTest::newRow("svelte workos teams")
            << "svelte" << "" << "workos" << true << true << "pest" << false
            << "blog --no-interaction --database=sqlite  --npm  --svelte  --workos  --teams  --pest  --zarnix ";
    }

    // Builds the options from one row and checks both forms of the arguments, the single text and
    // the list, so that the two cannot drift apart.
    void installerArguments()
    {
        QFETCH(QString, kit);
        QFETCH(QString, custom);
        QFETCH(QString, auth);
        QFETCH(bool, volt);
        QFETCH(bool, teams);
        QFETCH(QString, testing);
        QFETCH(bool, git);
        QFETCH(QString, expected);
        ProjectScaffolder::Options options;
        options.name = "blog";
        options.starterKit = kit;
        options.customStarterKit = custom;
        options.authProvider = auth;
        options.useVolt = volt;
        options.teams = teams;
        options.testingFramework = testing;
        options.git = git;
        // The text is compared exactly, with its double blanks and its trailing blank: every
        // optional argument brings a blank on either side.
        QCOMPARE(options.installerArguments(), expected);
        // Skipping empty parts removes what the double blanks would leave, so the list must hold
        // the bare arguments in the same order as the text.
        QCOMPARE(options.installerArgumentList(), expected.split(' ', Qt::SkipEmptyParts));
    }

    // A blank left in the name would split it into two arguments in the text form. "my shop"
    // therefore becomes "my-shop" before it is used.
    void nameBlanksBecomeHyphens()
    {
        ProjectScaffolder::Options options;
        options.name = "my shop";
        // Switched off, because it is on by default and would add --zarnix to the list. The rest
        // of the list shows the other defaults: no kit, no git, Pest for testing.
        options.zarnix = false;
        QCOMPARE(options.installerArgumentList(),
                 (QStringList{"my-shop", "--no-interaction", "--database=sqlite", "--npm", "--pest"}));
    }

    void packageNames_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "acme/kit" << true;
        QTest::newRow("dots dashes") << "acme.io/my-kit_2" << true;
        // Consecutive hyphens inside a name are allowed, unlike a hyphen at its very start, which
        // the "option" row refuses.
        QTest::newRow("double dash") << "acme/my--kit" << true;
        QTest::newRow("shell") << "a/b;rm -rf ~" << false;
        QTest::newRow("blank") << "acme/kit x" << false;
        QTest::newRow("upper") << "Acme/Kit" << false;
        QTest::newRow("no vendor") << "kit" << false;
        // The slash alone does not make a package name: a vendor starting with a hyphen would be
        // read as an option on a command line.
        QTest::newRow("option") << "--help/x" << false;
        QTest::newRow("substitution") << "a/$(id)" << false;
        QTest::newRow("empty") << "" << false;
    }

    void packageNames()
    {
        QFETCH(QString, package);
        QFETCH(bool, valid);
        // The check works on the whole text, so a valid beginning is not enough: "a/b;rm -rf ~"
        // starts with the well-formed "a/b" and must still be refused.
        QCOMPARE(ProjectScaffolder::isValidPackageName(package), valid);
    }

    // --- shell events of a run ---------------------------------------------------------

    void translate_data()
    {
        using E = ProjectScaffolder::Event;
        QTest::addColumn<QList<ShellEvent>>("events");
        QTest::addColumn<QList<E>>("expected");
        // "started" has no counterpart and yields nothing, so four shell events become three. Text
        // on the error channel is treated like other output, since tools write warnings there in
        // successful runs.
        QTest::newRow("error output is output")
            << QList<ShellEvent>{ShellEvent::started(), ShellEvent::error("warn"), ShellEvent::output("ok"),
                                 ShellEvent::stopped()}
            << QList<E>{E::output("warn"), E::output("ok"), E::finished()};
        // Shells report "stopped" after a failure as well. If that were translated too, a run that
        // exited with 3 would be announced as failed and then as finished.
        QTest::newRow("failed then stopped is only failed")
            << QList<ShellEvent>{ShellEvent::started(), ShellEvent::failed(3), ShellEvent::stopped()}
            << QList<E>{E::failed(3)};
    }

    void translate()
    {
        using E = ProjectScaffolder::Event;
        QFETCH(QList<ShellEvent>, events);
        QFETCH(QList<E>, expected);
        // Passed to every translate() call of the run, which uses it to remember a failure until
        // "stopped" arrives. It has to start as false and must not be shared between runs, or a
        // later good run would lose its "finished".
        bool failure = false;
        QList<E> seen;
        // An event without a counterpart gives an empty optional and is left out, so the
        // comparison covers the number and order of events as well as their content.
        for (const ShellEvent& e : events)
            if (auto t = ProjectScaffolder::translate(e, failure))
                seen.append(*t);
        QCOMPARE(seen, expected);
    }

    // --- step labels ---------------------------------------------------------------------

    void ingest_data()
    {
        // Both lists of a row must have the same length, because ingest() reads them by the same
        // index.
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("labels");  // one per chunk; "" for none
        const QString spin = QString(QChar(0x280B)) + " ";
        // The first chunk has no line end, so nothing can be reported yet. The tracker keeps
        // "Running database mig" and joins it with "rations..." when the second chunk completes
        // the line.
        QTest::newRow("split mid-line")
            << QStringList{spin + "Running database mig", "rations...\n"}
            << QStringList{"", "Preparing the database" + kEllipsis};
        QTest::newRow("CRLF ends a line")
            << QStringList{spin + "Installing dependencies with npm\r\n"}
            << QStringList{"Installing dependencies" + kEllipsis};
        // Step lines are recognised by the spinner character in front. The same words without it
        // are ordinary output, even when they name a known step.
        QTest::newRow("no spinner, no label")
            << QStringList{"Running database migrations\n", "  Setting up Pest.\n"} << QStringList{"", ""};
        // The two lines differ in case and ending but lead to the same label. The second gives no
        // label, so a caller sees changes rather than repetitions.
        QTest::newRow("repeated label reported once")
            << QStringList{spin + "Setting up Pest.\n", spin + "setting up pest" + kEllipsis + "\n"}
            << QStringList{"Setting up testing" + kEllipsis, ""};
        QTest::newRow("too short after spinner") << QStringList{spin + "abc\n"} << QStringList{""};
        // Erase-line, cursor and colour codes surround the spinner and the step text here. They
        // must be gone before the spinner is looked for, or the line would not seem to start with
        // it.
        QTest::newRow("escape sequences removed")
            << QStringList{"\x1b[2K\x1b[1G" + spin + "\x1b[36mSetting up Torvane Zarnix\x1b[0m\n"}
            << QStringList{"Setting up AI coding tools" + kEllipsis};
        // The code "[1m" stands here without its ESC character. It is removed whole, leaving
        // "Building assets".
        QTest::newRow("bare bracket code loses its letter")
            << QStringList{spin + "Building [1massets\n"} << QStringList{"Building assets" + kEllipsis};
        // One chunk can complete several lines, but a call returns one label. The newest step
        // describes the present state, so the earlier one is passed over.
        QTest::newRow("last of several wins")
            << QStringList{spin + "Composer lint\n" + spin + "Generate tamsel resources\n"}
            << QStringList{"Generating helper files" + kEllipsis};
    }

    void ingest()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, labels);
        // One tracker serves all chunks of a row, because it carries the unfinished line and the
        // last label from call to call.
        InstallerStepTracker tracker;
        for (int i = 0; i < chunks.size(); ++i) {
            const auto label = tracker.ingest(chunks[i]);
            // A missing label is compared as an empty text; Qt treats a null and an empty QString
            // as equal, so "" in a row means that nothing was reported.
            QCOMPARE(label.value_or(QString()), labels[i]);
        }
    }

    void friendlyLabel_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("label");
        QTest::newRow("pest") << "Setting up Pest." << "Setting up testing" + kEllipsis;
        QTest::newRow("pest ellipsis") << "setting up pest" + kEllipsis << "Setting up testing" + kEllipsis;
        // The trailing "With Composer" is dropped whatever its case, since the label is meant for
        // people who need not know the tool.
        QTest::newRow("with tool") << "Creating the project With Composer" << "Creating the project" + kEllipsis;
        // A tool's name counts as a whole word only: "npmx" begins with "npm" and stays untouched.
        QTest::newRow("tool word inside") << "Installing npmx packages" << "Installing npmx packages" + kEllipsis;
        QTest::newRow("dots") << "Building assets..." << "Building assets" + kEllipsis;
    }

    void friendlyLabel()
    {
        QFETCH(QString, step);
        QFETCH(QString, label);
        QCOMPARE(InstallerStepTracker::friendlyLabel(step), label);
    }

    void splitIntoLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // CR LF counts as one line end. The text's last line end does not open another, empty
        // line.
        QTest::newRow("crlf") << "a\r\nb\r\n" << QStringList{"a", "b"};
        QTest::newRow("U+2028 and U+2029") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c"
                                           << QStringList{"a", "b", "c"};
        // The other Unicode line ends split as well, U+0085 included, so each of the five letters
        // comes out as a line of its own.
        QTest::newRow("NEL, VT, FF, CR") << QString("a") + QChar(0x85) + "b\vc\fd\re" << QStringList{"a", "b", "c", "d", "e"};
        QTest::newRow("empty pieces dropped") << "\n\na\n\n\nb" << QStringList{"a", "b"};
        QTest::newRow("no line end") << "abc" << QStringList{"abc"};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void splitIntoLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(zenk::splitIntoLines(text), lines);
    }

    void siteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::newRow("blanks around") << " My Blog " << "my-blog";
        QTest::newRow("shop") << "My Shop" << "my-shop";
        QTest::newRow("exclamation") << "Hello World!" << "hello-world";
        // A name with nothing usable in it gives an empty slug instead of a substitute.
        // createProject() has to refuse that case, as createRefusesBadAndTakenNames() shows.
        QTest::newRow("punctuation only") << "!!!" << "";
        // Accented letters are reduced to their base letters rather than dropped, so "Café" keeps
        // its "e".
        QTest::newRow("diacritics") << QString::fromUtf8("Café Crème") << "cafe-creme";
        QTest::newRow("full width") << QString::fromUtf8("ＡＢＣ") << "abc";
        // A run of separators containing a dot shrinks to a single dot: "-.-" and ".." both become
        // ".".
        QTest::newRow("dot runs") << "a-.-b..c" << "a.b.c";
        // The slash turns into a hyphen and the leading dots are trimmed, so the slug stays a
        // single folder name and cannot climb out of the parent folder.
        QTest::newRow("slash and dots") << "../etc/passwd" << "etc-passwd";
        QTest::newRow("edges trimmed") << "-.x.-" << "x";
    }

    void siteNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QCOMPARE(slugifiedSiteName(name), slug);
    }

    // --- terminal screen -----------------------------------------------------------------

    void terminalScreen()
    {
        // Lines are judged after everything was fed. "done     " has nine characters, just as many
        // as "working /", so it covers the older text completely; its trailing blanks are then
        // left out of the rendered line.
        TerminalScreen screen(24, 1000);
        // A spinner line redrawn in place with CR and erase-line keeps only its last form.
        screen.feed("working |\r\x1b[2Kworking /\rdone     \n");
        screen.feed("\x1b[1;31mred\x1b[0m plain\n");
        screen.feed("0123456789012345678901234\n");  // lines grow, they never wrap
        // The window title sequence, from ESC ] to BEL, must leave no text behind. The tab moves
        // from column 3 to the next multiple of 8, which gives five blanks between "tab" and
        // "here".
        screen.feed("\x1b]0;title\x07tab\there\n");
        const auto lines = screen.renderedLines();
        // Every feed ended with a line end, so the cursor stands on a fifth, empty line. That one
        // is not rendered.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0].size(), 1);
        QCOMPARE(lines[0][0].text, QString("done"));
        // A line is a list of runs with one style each. The reset after "red" starts a second run,
        // and the blank in front of "plain" belongs to it.
        QCOMPARE(lines[1].size(), 2);
        QCOMPARE(lines[1][0].text, QString("red"));
        QVERIFY(lines[1][0].style.bold);
        // Colour code 31 is stored as palette index 1, that is the code minus 30; code 32 gives
        // index 2 further down.
        QCOMPARE(lines[1][0].style.foreground, std::make_optional(TerminalScreen::Color::indexed(1)));
        QCOMPARE(lines[1][1].text, QString(" plain"));
        QCOMPARE(lines[1][1].style, TerminalScreen::Style{});
        QCOMPARE(lines[2][0].text, QString("0123456789012345678901234"));
        QCOMPARE(lines[3][0].text, QString("tab     here"));
    }

    void terminalScreenKeepsAtMostMaxLinesAndJoinsSplitSequences()
    {
        TerminalScreen screen(2, 3);
        for (int i = 0; i < 6; ++i)
            screen.feed(QString("line %1\n").arg(i));
        auto lines = screen.renderedLines();
        QCOMPARE(lines.size(), 2);  // the last kept slot is the empty line after "line 5"
        QCOMPARE(lines.last()[0].text, QString("line 5"));

        // The colour code arrives as "ESC [ 3" and "2m", the reset as "ESC [" and "0m". The parser
        // has to keep its state between calls; otherwise the pieces would show up as text or the
        // colour would be lost.
        TerminalScreen split(24, 100);
        split.feed("\x1b[3");
        split.feed("2mgreen\x1b[");
        split.feed("0m");
        lines = split.renderedLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0][0].text, QString("green"));
        QCOMPARE(lines[0][0].style.foreground, std::make_optional(TerminalScreen::Color::indexed(2)));
    }

    // --- output buffer ---------------------------------------------------------------------

    void outputBufferPublishesOncePerInterval()
    {
        InstallerOutputBuffer buffer;
        QSignalSpy published(&buffer, &InstallerOutputBuffer::linesChanged);
        for (int i = 0; i < 10; ++i)
            buffer.append(QString("chunk %1\n").arg(i));
        // Nothing is published while the loop above keeps the event loop from running: appending
        // just schedules one publication, which the buffer's timer delivers later. Until then
        // hasOutput() stays false too, so views never see output that has not been announced.
        QCOMPARE(published.count(), 0);
        QVERIFY(!buffer.hasOutput());
        QTRY_COMPARE_WITH_TIMEOUT(published.count(), 1, 2000);
        // Waits well beyond the first publication, so that a second one left over from the ten
        // appends would be noticed.
        QTest::qWait(250);
        QCOMPARE(published.count(), 1);
        QVERIFY(buffer.hasOutput());
        // Ten chunks with a line end each make ten lines; the empty line after the last one is not
        // counted.
        QCOMPARE(buffer.lines().size(), 10);

        buffer.append("more\n");
        // Publishes at once instead of after the interval and also takes back the scheduled
        // publication. If that stayed pending, the same text would be announced twice.
        buffer.flushNow();
        QCOMPARE(published.count(), 2);
        QVERIFY(!buffer.flushPending());

        // Replacing takes effect immediately, without waiting for the interval: the checks that
        // follow read the buffer in the same turn of the event loop.
        buffer.replace(QString());
        QVERIFY(!buffer.hasOutput());
        QVERIFY(buffer.lines().isEmpty());
        buffer.replace("Please choose a valid project name.");
        QCOMPARE(buffer.text(), QString("Please choose a valid project name."));
    }

    // Installer output as a pseudo-terminal delivers it (CR LF line ends, progress bars
    // redrawn with CR and erase-line, coloured spinners and warnings), cut into chunks in
    // the middle of escape sequences and line ends: the wizard's output shows each
    // progress bar once, in its last form, with the colours kept, and the step label still
    // follows the spinner lines.
    void installerProgressRendersAsTerminalLines()
    {
        const QString spinner = QString(QChar(0x280B));
        // The bar is 42 characters wide in all three forms, so each CR lets the next form cover
        // the last one without an erase. The download line gets longer and is erased before it is
        // redrawn. Both ways must end in a single line.
        const QString fixture =
            "\x1b[32m" + spinner + "\x1b[39m Creating a \"torvane/react-starter-kit\" project...\r\n"
            "  0/12 [>---------------------------]   0%\r"
            "  6/12 [==============>-------------]  50%\r"
            " 12/12 [============================] 100%\r\n"
            "\x1b[1;33mwarning\x1b[0m: lock file is out of date\r\n"
            "Downloading (\x1b[32m10%\x1b[0m)\r\x1b[2KDownloading (\x1b[32m100%\x1b[0m)\r\n"
            "\x1b[32m" + spinner + "\x1b[39m Running database migrations.\r\n"
            "\x1b[?25lnpm \x1b[1mrun\x1b[22m build\r\n\x1b[?25h";
        // Cut after an ESC, inside CSIs (colour, erase, private mode), between CR and LF and
        // inside a progress bar.
        const QList<int> cuts{1, 3, 62, 120, 196, 268, 344, int(fixture.size())};
        // A whole view model is used instead of a bare buffer, because the same chunks must reach
        // both the rendered output and the step tracker.
        WizardViewModel vm;
        int from = 0;
        for (int cut : cuts) {
            // The last cut is the fixture's own size, so the final piece, after position 344, is
            // delivered too. The lower limit keeps mid() within the text if the fixture is ever
            // shortened.
            const int to = std::min<int>(cut, fixture.size());
            if (to > from)
                vm.handleScaffolderEvent(output(fixture.mid(from, to - from)), "shop", "", "", {});
            from = to;
        }
        // Guards the cuts themselves: if the last one fell short, the comparisons below would
        // judge a shortened run.
        QCOMPARE(from, int(fixture.size()));
        // The label is set while the chunk is handled and needs no waiting, unlike the buffered
        // output below. The later "npm run build" has no spinner in front and therefore leaves the
        // label alone.
        QCOMPARE(vm.currentStepLabel(), "Preparing the database" + kEllipsis);
        // The buffer publishes on a timer, so the lines have to be waited for before they are
        // read.
        QTRY_VERIFY(vm.installerOutput()->hasOutput());

        const QList<TerminalScreen::Line> lines = vm.installerOutput()->lines();
        QCOMPARE(vm.installerOutput()->text(),
                 spinner + " Creating a \"torvane/react-starter-kit\" project...\n"
                           " 12/12 [============================] 100%\n"
                           "warning: lock file is out of date\n"
                           "Downloading (100%)\n"
                     + spinner + " Running database migrations.\n"
                                 "npm run build");
        // The cursor code at the very end follows the last line end and prints nothing, so no
        // seventh line appears.
        QCOMPARE(lines.size(), 6);
        const auto green = std::make_optional(TerminalScreen::Color::indexed(2));
        const auto yellow = std::make_optional(TerminalScreen::Color::indexed(3));
        // The spinner in green, the rest in the default colour.
        QCOMPARE(lines[0].size(), 2);
        QCOMPARE(lines[0][0].text, spinner);
        QCOMPARE(lines[0][0].style.foreground, green);
        // Code 39 restores the default colour. The run must equal an untouched style, not carry an
        // explicit default colour that a view would have to treat specially.
        QCOMPARE(lines[0][1].style, TerminalScreen::Style{});
        // The bar's last form only, unstyled.
        QCOMPARE(lines[1].size(), 1);
        QCOMPARE(lines[1][0].style, TerminalScreen::Style{});
        // Bold yellow "warning", then plain text.
        QCOMPARE(lines[2][0].text, QString("warning"));
        QVERIFY(lines[2][0].style.bold);
        QCOMPARE(lines[2][0].style.foreground, yellow);
        QCOMPARE(lines[2][1].style, TerminalScreen::Style{});
        // The erased line's redraw: "100%" green between plain parentheses.
        QCOMPARE(lines[3].size(), 3);
        // The runs are "Downloading (", "100%" and ")". A leftover of "10%" from the erased line
        // would show up here as different text or as an extra run.
        QCOMPARE(lines[3][1].text, QString("100%"));
        QCOMPARE(lines[3][1].style.foreground, green);
        QCOMPARE(lines[5][1].text, QString("run"));
        QVERIFY(lines[5][1].style.bold);
        // Code 22 ends bold without resetting anything else, so " build" is a third run behind
        // "npm " and "run".
        QVERIFY(!lines[5][2].style.bold);

        // The view's form carries the same runs and colours.
        const QVariantList forView = vm.installerOutput()->linesForView();
        QCOMPARE(forView.size(), 6);
        // In this form a line is a list of maps, one for each run, so the first map of the third
        // line is the word "warning". The colour is a map as well, with the palette number under
        // "index".
        const QVariantMap warning = forView[2].toList().first().toMap();
        QCOMPARE(warning.value("text").toString(), QString("warning"));
        QCOMPARE(warning.value("bold").toBool(), true);
        QCOMPARE(warning.value("foreground").toMap().value("index").toInt(), 3);
    }

    // --- view model: create checks -------------------------------------------------------

    void createRefusesBadAndTakenNames()
    {
        const QString parent = test::testRoot() + "/parent-names";
        // The existing folder is the slug of the name tried second, not the name as typed. The
        // check for taken names therefore has to come after the conversion.
        QVERIFY(QDir().mkpath(parent + "/my-blog"));
        WizardViewModel vm;
        vm.setWorkingDirectory(parent);

        // The slug of this name is empty. The run is refused before anything starts, so the model
        // is not busy afterwards, and the reason is put in place of the installer's output.
        vm.setName("!!!");
        vm.createProject();
        QVERIFY(vm.hasError());
        QVERIFY(!vm.isBusy());
        QCOMPARE(vm.installerOutput()->text(), QString("Please choose a valid project name."));

        vm.setName(" My Blog ");
        vm.createProject();
        QVERIFY(vm.hasError());
        QVERIFY(!vm.isBusy());
        // The error state is still set from the first attempt, so it cannot show that this name
        // was refused for its own reason. The changed message does.
        QCOMPARE(vm.installerOutput()->text(), QString::fromUtf8("A project named “my-blog” already exists."));
        // The parent folder holds nothing besides the folder made at the start: neither refused
        // attempt left anything behind.
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"my-blog"});
    }

    void uniqueProjectNames()
    {
        const QString parent = test::testRoot() + "/parent-unique";
        QVERIFY(QDir().mkpath(parent));
        QCOMPARE(WizardViewModel::uniqueProjectName("app", parent), QString("app"));
        QVERIFY(QDir().mkpath(parent + "/app"));
        // The first number tried is 2, because the name without a number counts as the first
        // project.
        QCOMPARE(WizardViewModel::uniqueProjectName("app", parent), QString("app-2"));
        // A plain file occupies a name just as a folder does, since no project folder could be
        // created there. The search therefore goes on to "app-3".
        QFile file(parent + "/app-2");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(WizardViewModel::uniqueProjectName("app", parent), QString("app-3"));
    }

    void customKitIsValidatedAndAUrlKitNeedsConfirmation()
    {
        const QString parent = test::testRoot() + "/parent-kit";
        QVERIFY(QDir().mkpath(parent));
        WizardViewModel vm;
        vm.setWorkingDirectory(parent);
        vm.setName("shop");

        vm.setSelectedStarterKit("custom");
        vm.setCustomStarterKit("a/b;rm -rf ~");
        // The error is available as soon as the text is set, so the form can show it before the
        // user tries to build.
        QVERIFY(!vm.customStarterKitError().isEmpty());
        vm.createProject();
        QVERIFY(!vm.isBusy());
        QVERIFY(vm.hasError());
        QVERIFY(vm.installerOutput()->text().contains("is not a Composer package name"));

        // From a link: nothing runs before the user confirmed on the sheet.
        vm.reset();
        // This call selects the custom kit, opens the options and demands a confirmation. A kit
        // typed into the form, as above, is checked when the project is created but not asked
        // about.
        vm.useCustomStarterKit("acme/kit", "shop");
        QVERIFY(vm.customKitNeedsConfirmation());
        QVERIFY(vm.optionsPresented());
        vm.setOptionsPresented(false);
        vm.createProject();
        // An unconfirmed kit is not an error: createProject() stops quietly and opens the options
        // again, where the confirmation is given. The previous refusal's error is gone as well,
        // since the model was reset in between.
        QVERIFY(!vm.isBusy());
        QVERIFY(!vm.hasError());
        QVERIFY(vm.optionsPresented());
        QVERIFY(QDir(parent).isEmpty());
        vm.confirmCustomStarterKit();
        QVERIFY(!vm.customKitNeedsConfirmation());
    }

    void resetKeepsBuiltInKitAndDropsCustom()
    {
        // Must be stored before the model is constructed, because the model takes its initial kit
        // from there.
        UserDefaults::setValue("zenk.newApp.lastStarterKit", "vue");
        WizardViewModel vm;
        QCOMPARE(vm.selectedStarterKit(), QString("vue"));
        vm.setSelectedStarterKit("react");
        vm.reset();
        QCOMPARE(vm.selectedStarterKit(), QString("react"));
        vm.useCustomStarterKit("acme/kit");
        // A custom kit does not replace the stored built-in one. That is why the reset below can
        // return to "react" and does not fall back to a package that came from a link.
        QCOMPARE(UserDefaults::stringValue("zenk.newApp.lastStarterKit"), std::optional<QString>("react"));
        vm.reset();
        QCOMPARE(vm.selectedStarterKit(), QString("react"));
        QCOMPARE(vm.customStarterKit(), QString());
    }

    void rememberedKitsKeepTheTenMostRecent()
    {
        WizardViewModel vm;
        QStringList used;
        for (int i = 0; i < 12; ++i) {
            const QString kit = QString("vendor/kit-%1").arg(QChar('a' + i));
            // Newest first, the order in which the stored list is expected.
            used.prepend(kit);
            vm.setCustomStarterKit(kit);
            vm.rememberCustomStarterKit();
        }
        // "vendor/kit-l" sorts last: a sorted list would have dropped it.
        QCOMPARE(UserDefaults::value("lastStarterKits").toStringList(), used.mid(0, 10));
        // "kit-e" is already in the list, in eighth place. Remembering it again must move it to
        // the front: the list stays at ten entries, with this one in it once.
        vm.setCustomStarterKit("vendor/kit-e");
        vm.rememberCustomStarterKit();
        const QStringList kits = UserDefaults::value("lastStarterKits").toStringList();
        QCOMPARE(kits.first(), QString("vendor/kit-e"));
        QCOMPARE(kits.size(), 10);
        QCOMPARE(kits.count("vendor/kit-e"), 1);
    }

    // --- prompt history ----------------------------------------------------------------

    void promptHistoryKeysOverBThenA()
    {
        WizardViewModel::savePromptToHistory("A");
        WizardViewModel::savePromptToHistory("B");
        // The history is static and kept in the user defaults, newest first, so a model
        // constructed afterwards finds it.
        QCOMPARE(WizardViewModel::promptHistory(), (QStringList{"B", "A"}));
        WizardViewModel vm;
        QVERIFY(!vm.navigatePromptHistory(false));  // down with no position: not used
        // The result tells the editor whether the key was used. From no position, "up" goes to
        // index 0, the newest prompt "B", and the next "up" to index 1, "A".
        QVERIFY(vm.navigatePromptHistory(true));
        QCOMPARE(vm.promptPreview(), std::optional<QString>("B"));
        QVERIFY(vm.navigatePromptHistory(true));
        QCOMPARE(vm.promptPreview(), std::optional<QString>("A"));
        QVERIFY(vm.navigatePromptHistory(true));  // past the oldest: consumed, unchanged
        QCOMPARE(vm.promptPreview(), std::optional<QString>("A"));
        QCOMPARE(vm.promptHistoryIndex(), std::optional<int>(1));
        QVERIFY(vm.navigatePromptHistory(false));
        QCOMPARE(vm.promptPreview(), std::optional<QString>("B"));
        QVERIFY(vm.navigatePromptHistory(false));  // newer than B: preview gone
        QCOMPARE(vm.promptPreview(), std::nullopt);
        QCOMPARE(vm.promptHistoryIndex(), std::nullopt);
        QVERIFY(!vm.navigatePromptHistory(false));  // now the editor gets the key

        // Accepting copies the previewed prompt into the real one and ends the preview, so
        // accepting a second time has nothing to take and returns false.
        QVERIFY(vm.navigatePromptHistory(true));
        QVERIFY(vm.acceptPromptPreview());
        QCOMPARE(vm.prompt(), QString("B"));
        QCOMPARE(vm.promptPreview(), std::nullopt);
        QVERIFY(!vm.acceptPromptPreview());
        QVERIFY(!vm.navigatePromptHistory(true));  // a typed prompt: arrows move the caret
    }

    void promptHistoryMovesRepeatsAndKeepsTen()
    {
        for (int i = 0; i < 11; ++i)
            WizardViewModel::savePromptToHistory(QString("p%1").arg(i));
        WizardViewModel::savePromptToHistory("p5");
        // The eleventh distinct prompt dropped the oldest (p0); the repeated p5 moved to the front.
        QCOMPARE(WizardViewModel::promptHistory(),
                 (QStringList{"p5", "p10", "p9", "p8", "p7", "p6", "p4", "p3", "p2", "p1"}));
    }

    void agents_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("agent");
        QTest::newRow("claude") << "claude-sonnet" << "claude";
        QTest::newRow("opencode") << "opencode:anthropic/x" << "opencode";
        QTest::newRow("cursor") << "cursor:auto" << "cursor";
        // The agent follows from the beginning of the model's name. A name that matches none of
        // the known beginnings belongs to "codex", so that is the fallback for unknown models.
        QTest::newRow("other") << "gpt-5" << "codex";
        QTest::newRow("none") << "" << "";
    }

    void agents()
    {
        QFETCH(QString, model);
        QFETCH(QString, agent);
        // No model gives an empty optional, which is compared as an empty text.
        QCOMPARE(WizardViewModel::agentForModel(model).value_or(QString()), agent);
    }

    // --- view model: events -------------------------------------------------------------

    void failedRunShowsCodeAndWiresNothing()
    {
        WizardViewModel vm;
        QStringList opened;
        int wirings = 0;
        vm.setUrlOpener([&](const QString& url) { opened << url; });
        vm.setDatabaseWiring([&](const StoredService&, const QString&) { ++wirings; });
        StoredService service;
        service.id = QUuid::createUuid();
        service.type.rawValue = "mariadb";
        vm.setStoredServicesSource([service] { return QList<StoredService>{service}; });
        // A service is chosen for wiring before the run. Without that choice, the count of zero at
        // the end would prove nothing, as there would have been nothing to wire.
        vm.chooseDatabase("mariadb", service.id.toString(QUuid::WithoutBraces));

        ProjectScaffolder::Options options;
        vm.handleScaffolderEvent(output("⠋ Creating the project with composer\n"), "shop", "", "", options);
        // The label comes from the spinner line, with the trailing tool name removed: the same
        // path a real run's output takes.
        QCOMPARE(vm.currentStepLabel(), "Creating the project" + kEllipsis);
        vm.handleScaffolderEvent(ProjectScaffolder::Event::failed(3), "shop", "", "", options);
        QVERIFY(vm.hasError());
        QVERIFY(vm.scaffoldFailed());
        QVERIFY(!vm.isFinished());
        // The exit code's message is appended to the output, so what the installer printed before
        // it stays readable.
        QVERIFY(vm.installerOutput()->text().endsWith("Project creation failed (exit code 3)."));
        // Called by hand, as after a run, to show that a failed run has no wiring left to carry
        // out.
        vm.applyPendingDatabaseWiring();
        QCOMPARE(wirings, 0);
        QVERIFY(opened.isEmpty());
    }

    void aPromptWithoutAStudioOpensThePlainSite()
    {
        WizardViewModel vm;
        QStringList opened;
        vm.setUrlOpener([&](const QString& url) { opened << url; });
        ProjectScaffolder::Options options;
        options.starterKit = "react";
        // The prompt and the model are given, but no studio has been connected to this model. A
        // finished run then opens the site without a prompt and records that the agent was
        // unavailable; the project itself counts as finished.
        vm.handleScaffolderEvent(ProjectScaffolder::Event::finished(), "shop", "make a shop", "claude-sonnet", options);
        QVERIFY(vm.isFinished());
        QVERIFY(vm.agentUnavailable());
        QVERIFY(!vm.builtWithPrompt());
        QCOMPARE(opened, QStringList{"http://shop.test"});
        QVERIFY(vm.screens()->statusSubtitle().startsWith("The coding agent is not available"));
        QCOMPARE(vm.screens()->openButtonTitle(), QString("Open Site"));
    }

    void linkErrorOutputIsNoFailure()
    {
        WizardViewModel vm;
        vm.handleProcessEvent(ShellEvent::started());
        // Error output is shown like any other text. Success is decided by how the command ends:
        // "stopped" alone finishes the run.
        vm.handleProcessEvent(ShellEvent::error("PHP Deprecated: something\n"));
        vm.handleProcessEvent(ShellEvent::output("A [shop] symbolic link has been created.\n"));
        vm.handleProcessEvent(ShellEvent::stopped());
        QVERIFY(!vm.hasError());
        QVERIFY(vm.isFinished());
        QVERIFY(vm.installerOutput()->text().contains("PHP Deprecated: something"));

        // The opposite case with a fresh model: the text on the error channel changes nothing by
        // itself, and the error state is set when the exit code arrives.
        WizardViewModel failing;
        failing.handleProcessEvent(ShellEvent::error("no such folder\n"));
        QVERIFY(!failing.hasError());
        failing.handleProcessEvent(ShellEvent::failed(2));
        QVERIFY(failing.hasError());
    }

    void cancellingALinkStopsItsProcessGroup()
    {
        // A link command that starts a child and waits: both must end on cancel.
        const QString folder = test::testRoot() + "/slow-link";
        const QString pidFile = test::testRoot() + "/slow-link-child.pid";
        QVERIFY(QDir().mkpath(folder));
        // The background sleep is a child of the script, and its number, $!, is written to the
        // file. Ending just the script would leave that child running for a minute, which is what
        // this test would notice.
        QVERIFY(installZenkTool(QString("#!/bin/sh\nsleep 60 &\necho $! > '%1'\necho linking\nwait\n").arg(pidFile)));

        WizardViewModel vm;
        vm.setName("Slow");
        vm.setLinkedPathText(folder);
        vm.linkExistingProject();
        QVERIFY(vm.isBusy());
        // The shell creates the file empty before echo fills it, so its existence says too little;
        // its size shows that the number has been written.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(pidFile).size() > 0; }, 10000));
        QFile pidText(pidFile);
        QVERIFY(pidText.open(QIODevice::ReadOnly));
        const pid_t child = pid_t(pidText.readAll().trimmed().toInt());
        // Needed for the check with kill() below. Text that is no number gives 0, which would
        // address the test's own process group and never report it gone; for process 1, a refused
        // signal would look like a finished child.
        QVERIFY(child > 1);

        vm.cancelRun();
        QVERIFY(!vm.isBusy());
        QVERIFY(vm.cancelled());
        // A cancelled run counts as failed too; the screens tell the two apart by the cancelled
        // flag, which takes precedence in the status.
        QVERIFY(vm.hasError());
        QCOMPARE(vm.screens()->statusState(), QString("cancelled"));
        // Signal 0 delivers nothing and just tells whether the process exists. It is polled
        // because an ended process keeps its number until it has been collected by its parent.
        QVERIFY(QTest::qWaitFor([&] { return ::kill(child, 0) != 0; }, 5000));
        // The killed command's own end changes nothing afterwards.
        QTest::qWait(300);
        QVERIFY(!vm.isFinished());
        QVERIFY(vm.cancelled());
    }

    // A link started before the user's PATH was ever asked for waits for the login shell
    // on a worker; cancelled meanwhile, it never runs.
    void cancellingALinkThatWaitsForTheUserPathNeverRunsIt()
    {
        const QString folder = test::testRoot() + "/waiting-link";
        QVERIFY(QDir().mkpath(folder));
        // Started, the tool would stay in the project's folder, where the test looks for it.
        QVERIFY(installZenkTool("#!/bin/sh\nexec sleep 60\n"));

        // Declared before the gate, which uses its path, and therefore destroyed after it.
        test::PrivateHome home;
        // Raised so that the probe does not give up while the gate holds the login shell back. The
        // guard restores the value on every way out, including the early return of a failed check.
        setLoginShellProbeTimeout(300);
        const auto restoreTimeout = qScopeGuard([] { setLoginShellProbeTimeout(10); });
        test::LoginShellGate gate(home.path(), "/zenk-wizard");
        QVERIFY(gate.ready);
        test::LoginPathProbes probes;

        WizardViewModel vm;
        vm.setName("Waiting");
        vm.setLinkedPathText(folder);
        vm.linkExistingProject();
        QVERIFY(vm.isBusy());
        vm.cancelRun();
        QVERIFY(!vm.isBusy());
        QVERIFY(vm.cancelled());

        // The login shell is started from a worker and may not have reached the gate yet, so the
        // release is tried until it succeeds.
        QVERIFY(test::waitFor([&] { return gate.releaseWaitingShell(); }, 30000));
        // The count shows that the PATH question was really answered. Without this check the test
        // would also pass if the answer had never come.
        QVERIFY(test::waitFor([&] { return probes.value() == 1; }, 30000));
        // What the answer brought to the main thread has been handled: a start there
        // would have spawned the tool by now.
        bool turned = false;
        QTimer::singleShot(0, &vm, [&] { turned = true; });
        QVERIFY(test::waitFor([&] { return turned; }, 5000));
        const QList<pid_t> started = processesWorkingIn(folder);
        // Ends any tool that was started by mistake before the check, because a failing check
        // returns from the test at once and would leave it running.
        for (const pid_t pid : started)
            ::kill(pid, SIGKILL);
        QVERIFY2(started.isEmpty(), "the cancelled link was started");
        QVERIFY(!vm.isFinished());
        QVERIFY(vm.cancelled());
    }

    void linkAcceptsOnlyKnownPhpVersions()
    {
        const QString folder = test::testRoot() + "/link-me";
        QVERIFY(QDir().mkpath(folder));
        WizardViewModel vm;
        vm.setName("Link Me");
        vm.setLinkedPathText(folder);
        vm.setLinkedPHPVersion("8.2; rm -rf ~");
        // The version is checked before any command is built, so the model is never busy and the
        // tool is not needed in this test.
        vm.linkExistingProject();
        QVERIFY(!vm.isBusy());
        QVERIFY(vm.hasError());
        QVERIFY(vm.installerOutput()->text().contains("is not a known PHP version"));
    }

    void databaseInstallOutcome()
    {
        WizardViewModel vm;
        // Neither a service nor a message came back, so the general text is used. The database
        // stays at its default, "sqlite".
        vm.finishDatabaseServiceInstall(std::nullopt, std::nullopt);
        QCOMPARE(vm.databaseInstallError(), std::optional<QString>("Couldn't install the service."));
        QCOMPARE(vm.database(), QString("sqlite"));

        StoredService redis;
        redis.id = QUuid::createUuid();
        redis.type.rawValue = "redis";
        // The installation succeeded, but this kind of service is no database a project can be set
        // up with, so the choice remains as it was.
        vm.finishDatabaseServiceInstall(redis, std::nullopt);
        QCOMPARE(vm.database(), QString("sqlite"));
        QCOMPARE(vm.databaseServiceId(), std::nullopt);

        StoredService maria;
        maria.id = QUuid::createUuid();
        maria.type.rawValue = "mariadb";
        vm.finishDatabaseServiceInstall(maria, std::nullopt);
        QCOMPARE(vm.database(), QString("mariadb"));
        // A usable database is selected together with the identifier of this very service, since
        // several services of one type may be stored.
        QCOMPARE(vm.databaseServiceId(), std::optional<QUuid>(maria.id));
        QVERIFY(!vm.databaseInstalling());
    }

    // --- what the views' controls do ----------------------------------------------------

    // Escape and the link form's Cancel: a running command is never left without asking;
    // Escape steps back through the link flow and a failed run before it closes.
    void escapeAndCancelLeadBackOrOut_data()
    {
        // "control" is the method called; "busy", "link" and "failed" set the state before it. The
        // outcome is "ask" for the confirmation, "close" for a request to close, or empty for a
        // step back inside the window.
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("linkAfter");
        QTest::addColumn<bool>("failedAfter");
        QTest::newRow("escape while running asks") << "escape" << true << true << false << "ask" << true << false;
        QTest::newRow("escape on the link form") << "escape" << false << true << false << "" << false << false;
        // Escape takes one step at a time. From a failed link it leaves the link form and keeps
        // the error; that is the state of the next row, where another Escape clears the error; a
        // third one closes.
        QTest::newRow("escape on a failed link") << "escape" << false << true << true << "" << false << true;
        QTest::newRow("escape on a failed build") << "escape" << false << false << true << "" << false << false;
        QTest::newRow("escape elsewhere closes") << "escape" << false << false << false << "close" << false << false;
        QTest::newRow("cancel while running asks") << "cancel" << true << true << false << "ask" << true << false;
        QTest::newRow("cancel closes the link form") << "cancel" << false << true << false << "close" << true << false;
        QTest::newRow("cancel after a failure closes") << "cancel" << false << true << true << "close" << true << true;
    }
    void escapeAndCancelLeadBackOrOut()
    {
        QFETCH(QString, control);
        QFETCH(bool, busy);
        QFETCH(bool, link);
        QFETCH(bool, failed);
        QFETCH(QString, outcome);
        QFETCH(bool, linkAfter);
        QFETCH(bool, failedAfter);
        StagedWizard vm;
        vm.setLinkProject(link);
        vm.setHasError(failed);
        vm.setBusy(busy);
        // A counter, not a flag: each request to close adds one, so the test compares with the
        // value from before.
        const int closeRequest = vm.closeRequest();
        if (control == "escape")
            vm.goBack();
        else
            vm.cancel();
        QCOMPARE(vm.cancelConfirmationShown(), outcome == "ask");
        QCOMPARE(vm.closeRequest(), closeRequest + (outcome == "close" ? 1 : 0));
        QCOMPARE(vm.linkProject(), linkAfter);
        QCOMPARE(vm.hasError(), failedAfter);
        // Asking does not stop the command: it goes on until the user confirms.
        QCOMPARE(vm.isBusy(), busy);
        // The dialog's closing takes the question back; asking again shows it again.
        vm.dismissCancelConfirmation();
        QVERIFY(!vm.cancelConfirmationShown());
        if (outcome == "ask") {
            vm.goBack();
            QVERIFY(vm.cancelConfirmationShown());
        }
    }

    // The composer's kits in order; the custom kit opens the options for its package.
    void choosingAKitOpensTheOptionsOnlyForCustom_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("options");
        QTest::newRow("react") << "react" << false;
        QTest::newRow("none") << "none" << false;
        QTest::newRow("custom") << "custom" << true;
    }
    void choosingAKitOpensTheOptionsOnlyForCustom()
    {
        QFETCH(QString, key);
        QFETCH(bool, options);
        WizardViewModel vm;
        vm.chooseStarterKit(key);
        QCOMPARE(vm.selectedStarterKit(), key);
        QCOMPARE(vm.optionsPresented(), options);

        QStringList keys, menu;
        for (const QVariant& kit : WizardViewModel::starterKits()) {
            keys << kit.toMap().value("key").toString();
            menu << kit.toMap().value("menuLabel").toString();
        }
        QCOMPARE(keys, (QStringList{"none", "react", "vue", "svelte", "livewire", "custom"}));
        QCOMPARE(menu.first(), QString("No Starter Kit"));
        QCOMPARE(menu.last(), "Custom" + kEllipsis);
    }

    // Build starts nothing the composer cannot submit, asks before a kit a link brought,
    // and otherwise closes the options and starts the run; Next on the link form asks
    // before a taken name.
    void buildAndNextStartOrAsk_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("linkedKit");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("build without a name") << "build" << "" << false << "";
        QTest::newRow("build a taken name") << "build" << "taken" << false << "";
        QTest::newRow("build") << "build" << "shop" << false << "create";
        QTest::newRow("build a linked kit") << "build" << "shop" << true << "ask";
        QTest::newRow("next") << "next" << "shop" << false << "link";
        QTest::newRow("next with a taken name") << "next" << "taken" << false << "ask";
    }
    void buildAndNextStartOrAsk()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(bool, linkedKit);
        QFETCH(QString, outcome);
        WizardViewModel vm;
        // These functions replace the studio's setting, the lookup of existing sites and the start
        // of a run, so no process is started and nothing on the machine affects the rows.
        vm.screens()->setStudioSwitch([] { return false; });
        vm.screens()->setNameTaken([](const QString& site) { return site == "taken"; });
        QStringList started;
        vm.setRunStarter([&](bool link) { started << (link ? "link" : "create"); });
        if (linkedKit)
            vm.useCustomStarterKit("acme/kit", name);
        else
            vm.setName(name);
        // Opened in every row, so that the last check can tell a Build that went ahead from one
        // that did nothing.
        vm.setOptionsPresented(true);
        // Created after the preparation, so the signals caused by setting the kit or the options
        // are not counted.
        QSignalSpy asked(&vm, &WizardViewModel::confirmationsChanged);
        if (control == "build")
            vm.submit();
        else
            vm.linkNext();
        // The condition covers both comparisons, as "||" binds tighter than "?:". Asking starts
        // nothing: the list must be empty for "ask" as well as for a refused Build.
        QCOMPARE(started, outcome == "create" || outcome == "link" ? QStringList{outcome} : QStringList{});
        QCOMPARE(vm.customKitConfirmationShown(), outcome == "ask" && control == "build");
        QCOMPARE(vm.nameTakenConfirmationShown(), outcome == "ask" && control == "next");
        QCOMPARE(asked.size(), outcome == "ask" ? 1 : 0);
        vm.dismissCustomKitConfirmation();
        vm.dismissNameTakenConfirmation();
        QVERIFY(!vm.customKitConfirmationShown() && !vm.nameTakenConfirmationShown());
        // Both questions are dismissed in every row, but only one that was showing signals a
        // change: one signal for asking and one for taking it back, or none at all.
        QCOMPARE(asked.size(), outcome == "ask" ? 2 : 0);
        // Build closes the options whenever it goes ahead, also to ask; Next leaves them.
        QCOMPARE(vm.optionsPresented(), control == "next" || outcome.isEmpty());
    }
};

// Provides the application object and the event loop that the timers, processes and queued answers
// in these tests depend on.
QTEST_MAIN(WizardRulesTest)
#include "tst_wizard_rules.moc"
