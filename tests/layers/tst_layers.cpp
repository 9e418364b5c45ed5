// The layer map (cmake/layers.txt): the tree's includes and QML imports follow it, the
// check refuses what points up or across on small trees of its own, the map's own
// mistakes are named, and the build's link check refuses what the map does not allow.
#include "tests/layers/LayerMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk::layers;

namespace {

using Files = QList<QPair<QString, QByteArray>>;

// Empty when the variable is not set.
QString sourceDir() { return qEnvironmentVariable("ZENK_SOURCE_DIR"); }

// A file that cannot be opened gives the same empty result as an empty file, so a caller that
// needs the content has to check for it.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checks return from this function only: after a failure the test is marked as failed, but its
// body runs on. They also require the function to return void.
void writeTree(const QString& root, const Files& files)
{
    for (const auto& [path, content] : files) {
        const QString full = root + QLatin1Char('/') + path;
        QVERIFY(QDir().mkpath(QFileInfo(full).path()));
        QFile file(full);
        // Truncating lets a later entry with the same path replace an earlier one.
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(full));
        QCOMPARE(file.write(content), content.size());
    }
}

// Compares whole report lines, so a row fixes the file, the line number and the wording together.
QStringList texts(const QList<LayerViolation>& violations)
{
    QStringList out;
    for (const LayerViolation& violation : violations)
        out.append(violation.toString());
    return out;
}

// A small map: two groups side by side above a base, a window of one of them and
// another group on top, and two programs (one restricted to the base).
const QByteArray fixtureMap = R"(# fixture
layer base
group base        app/base
layer middle
group left        app/left
group right       app/right
layer top
group top         app/top
group leftwindow  app/left/qml
layer programs
group main        app/main.cpp
group tool        tools -> base
)";

// Every include in here is allowed by fixtureMap, so whatever a check reports comes from the file
// a row adds. The three CMakeLists.txt files declare the modules: Zenk.Left belongs to
// app/left/qml and so to leftwindow, not to left. The map's own folder, cmake, is in no group and
// is not walked.
Files fixtureTree()
{
    return {
        {"cmake/layers.txt", fixtureMap},
        {"app/base/Base.h", "#pragma once\n"},
        {"app/base/CMakeLists.txt", "qt_add_qml_module(base URI Zenk.Base VERSION 1.0)\n"},
        {"app/left/Left.h", "#pragma once\n#include \"base/Base.h\"\n"},
        {"app/left/qml/LeftView.h", "#pragma once\n#include \"left/Left.h\"\n"},
        {"app/left/qml/CMakeLists.txt", "qt_add_qml_module(left_views URI Zenk.Left VERSION 1.0)\n"},
        {"app/right/Right.h", "#pragma once\n"},
        {"app/top/Top.h", "#pragma once\n"},
        {"app/top/CMakeLists.txt", "qt_add_qml_module(top URI Zenk.Top VERSION 1.0)\n"},
        {"app/main.cpp", "#include \"top/Top.h\"\n#include \"left/qml/LeftView.h\"\n"},
        {"tools/cli/main.cpp", "#include \"base/Base.h\"\n"},
    };
}

// A missing file is parsed as empty text and ends in "the map declares no group".
std::expected<LayerMap, QString> parseFile(const QString& path)
{
    return LayerMap::parse(QString::fromUtf8(readAll(path)));
}

} // namespace

// Qt Test calls each "_data" slot first and then runs the slot of the same name once per row. The
// rows share no state: each one writes its own temporary tree or parses its own text, so they can
// be run singly and in any order.
class LayersTest : public QObject {
    Q_OBJECT
private slots:
    void treeFollowsTheMap();
    void fixtureReferences_data();
    void fixtureReferences();
    void realMapRefusesWrongArrows_data();
    void realMapRefusesWrongArrows();
    void mapMistakesAreNamed_data();
    void mapMistakesAreNamed();
    void oneFolderPerGroup_data();
    void oneFolderPerGroup();
    void buildRefusesWhatTheMapForbids_data();
    void buildRefusesWhatTheMapForbids();
};

// Runs the check on the real source tree and the real map, so a wrong include anywhere under the
// map's top folders fails here.
void LayersTest::treeFollowsTheMap()
{
    QVERIFY2(!sourceDir().isEmpty(), "ZENK_SOURCE_DIR names the source tree");
    const auto map = parseFile(sourceDir() + "/cmake/layers.txt");
    QVERIFY2(map.has_value(), qPrintable(map.error()));
    // The programs and the application's folders are all in the map.
    for (const QString top : {"app", "helper", "platform", "tools"})
        QVERIFY2(map->topFolders().contains(top), qPrintable(top));

    const LayerCheck check = checkTree(sourceDir(), *map);
    // The failure message below carries only the number, so each violation is printed on its own
    // first.
    for (const LayerViolation& violation : check.violations)
        qWarning().noquote() << violation.toString();
    QVERIFY2(check.violations.isEmpty(),
             qPrintable(QStringLiteral("%1 includes, imports or files break the map (listed above)")
                            .arg(check.violations.size())));
    // The check read the tree: hundreds of files and their includes, not an empty folder.
    QVERIFY2(check.filesChecked > 500, qPrintable(QString::number(check.filesChecked)));
    QVERIFY2(check.referencesChecked > 1000, qPrintable(QString::number(check.referencesChecked)));

    // The folders show the map: each group is one folder of its own name, none inside another.
    const QStringList faults = folderRuleFaults(*map);
    // Has to come before the loop below, which looks only at the first path of each group: no
    // faults means each group has exactly one.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    // A path that names nothing on disk would hold no files and break no rule, so a leftover entry
    // would go unnoticed without this.
    for (const LayerGroup& group : map->groups())
        QVERIFY2(QFileInfo::exists(sourceDir() + QLatin1Char('/') + group.paths.first()), qPrintable(group.paths.first()));
}

// Each row adds one file to fixtureTree() and gives the complete report expected for the whole
// tree; an empty list means the reference is allowed.
void LayersTest::fixtureReferences_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    // Found through the third base only: neither app/left/base/Base.h nor base/Base.h exists, but
    // app/base/Base.h does.
    QTest::newRow("include below") << "app/left/L.cpp" << QByteArray("#include \"base/Base.h\"\n") << QStringList{};
    QTest::newRow("include beside the file") << "app/left/L.cpp" << QByteArray("#include \"Left.h\"\n") << QStringList{};
    // Nothing lies at app/top/app/base/Base.h, so the second base, the root, finds the file.
    QTest::newRow("include from the root") << "app/top/T.cpp" << QByteArray("#include \"app/base/Base.h\"\n")
                                           << QStringList{};
    // If the commented line were read, it would be reported, since top is above base.
    QTest::newRow("system and commented includes") << "app/base/B.cpp"
                                                   << QByteArray("#include <QString>\n// #include \"top/Top.h\"\n")
                                                   << QStringList{};
    // The longer path puts V.cpp in leftwindow (layer top) although app/left holds it too, so this
    // include points down to layer middle.
    QTest::newRow("window over its own group") << "app/left/qml/V.cpp" << QByteArray("#include \"left/Left.h\"\n")
                                               << QStringList{};
    QTest::newRow("include up")
        << "app/base/B.cpp" << QByteArray("#include <vector>\n#include \"left/Left.h\"\n")
        << QStringList{"app/base/B.cpp:2: #include \"left/Left.h\" points up: group base (layer base) may not "
                       "include group left (layer middle)"};
    // Resolved beside the file: app/base/../top/Top.h is cleaned to app/top/Top.h, which group top
    // holds.
    QTest::newRow("include up through ..")
        << "app/base/B.cpp" << QByteArray("#include \"../top/Top.h\"\n")
        << QStringList{"app/base/B.cpp:1: #include \"../top/Top.h\" points up: group base (layer base) may not "
                       "include group top (layer top)"};
    // Both groups have layer number 1, and only a smaller number is allowed.
    QTest::newRow("include across")
        << "app/left/L.cpp" << QByteArray("#include \"right/Right.h\"\n")
        << QStringList{"app/left/L.cpp:1: #include \"right/Right.h\" points across: groups left and right stand "
                       "side by side in layer middle"};
    // Lying inside app/left gives no right to be included from it: app/left/qml is a group of its
    // own, two steps above the base.
    QTest::newRow("group into its own window")
        << "app/left/L.cpp" << QByteArray("#include \"left/qml/LeftView.h\"\n")
        << QStringList{"app/left/L.cpp:1: #include \"left/qml/LeftView.h\" points up: group left (layer middle) "
                       "may not include group leftwindow (layer top)"};
    // The QtQuick import does not match the pattern for Zenk modules and is ignored.
    QTest::newRow("import below") << "app/left/qml/View.qml" << QByteArray("import QtQuick\nimport Zenk.Base\n")
                                  << QStringList{};
    // The target becomes app/top/CMakeLists.txt, in the same group as the file. The version after
    // the URI plays no part.
    QTest::newRow("import of its own module") << "app/top/View.qml" << QByteArray("import Zenk.Top 1.0\n")
                                              << QStringList{};
    // The report names leftwindow rather than left, because the module is declared in
    // app/left/qml.
    QTest::newRow("import up")
        << "app/base/View.qml" << QByteArray("import Zenk.Left\n")
        << QStringList{"app/base/View.qml:1: import Zenk.Left points up: group base (layer base) may not include "
                       "group leftwindow (layer top)"};
    QTest::newRow("import across")
        << "app/left/qml/View.qml" << QByteArray("import QtQuick\nimport Zenk.Top\n")
        << QStringList{"app/left/qml/View.qml:2: import Zenk.Top points across: groups leftwindow and top stand "
                       "side by side in layer top"};
    // No CMakeLists.txt declares this URI, so there is no folder to look up; the message leaves
    // the version out.
    QTest::newRow("import of no module")
        << "app/top/View.qml" << QByteArray("import Zenk.Nowhere 1.0\n")
        << QStringList{"app/top/View.qml:1: import Zenk.Nowhere names no QML module of the tree"};
    QTest::newRow("program within its list") << "tools/cli/Extra.cpp" << QByteArray("#include \"base/Base.h\"\n")
                                             << QStringList{};
    // Layer middle is below layer programs, so the layer rule alone would allow this. The list "->
    // base" replaces that rule, and the message names the list instead of the layers.
    QTest::newRow("program outside its list")
        << "tools/cli/Extra.cpp" << QByteArray("#include \"left/Left.h\"\n")
        << QStringList{"tools/cli/Extra.cpp:1: #include \"left/Left.h\" is not allowed: group tool may include "
                       "only base"};
    // The folder is walked because it lies under app, but no path of the map holds it. Its include
    // gets no entry, as the file is not opened.
    QTest::newRow("file in no group")
        << "app/extra/E.cpp" << QByteArray("#include \"base/Base.h\"\n")
        << QStringList{"app/extra/E.cpp: is in no group of the map"};
    // Tried as app/top/Nowhere.h, Nowhere.h and app/Nowhere.h before it is reported.
    QTest::newRow("include of no file")
        << "app/top/T.cpp" << QByteArray("#include \"Nowhere.h\"\n")
        << QStringList{"app/top/T.cpp:1: #include \"Nowhere.h\" names no file of the tree (write its path from "
                       "app/ or the root)"};
    // The file exists and is found from the root, so this is a different fault from the row above:
    // the target is there, but no group has it.
    QTest::newRow("include of a file outside the map")
        << "app/top/T.cpp" << QByteArray("#include \"cmake/layers.txt\"\n")
        << QStringList{"app/top/T.cpp:1: #include \"cmake/layers.txt\" reaches cmake/layers.txt, which is in no "
                       "group of the map"};
}

// Writes the fixture and the row's file to a temporary folder, which is removed when the test
// returns, then reads the map back from disk and checks the tree.
void LayersTest::fixtureReferences()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Files files = fixtureTree();
    files.append({file, content});
    writeTree(dir.path(), files);
    const auto map = parseFile(dir.filePath("cmake/layers.txt"));
    QVERIFY2(map.has_value(), qPrintable(map.error()));

    const LayerCheck check = checkTree(dir.path(), *map);
    // Compares the full list, so an extra report from one of the fixture's own files fails the row
    // too.
    QCOMPARE(texts(check.violations), expected);
    // The fixture's own files and the row's: main.cpp, the tool, four headers and the row.
    QCOMPARE(check.filesChecked, file == "app/extra/E.cpp" ? 7 : 8);
}

// These rows hold the real map to the arrows it must refuse or allow. The expected texts contain
// group and layer names, so renaming one in cmake/layers.txt means changing them here as well.
void LayersTest::realMapRefusesWrongArrows_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("capture includes the API")
        << "app/capture/insights/InsightsX.cpp" << QByteArray("#include \"api/InternalAPIServer.h\"\n")
        << QStringList{"app/capture/insights/InsightsX.cpp:1: #include \"api/InternalAPIServer.h\" points up: group "
                       "capture (layer capture) may not include group api (layer api)"};
    // Neither group is above the other, so the refusal holds in both directions.
    QTest::newRow("runtimes include the sites")
        << "app/runtimes/PhpX.cpp" << QByteArray("#include \"sites/KestroSite.h\"\n")
        << QStringList{"app/runtimes/PhpX.cpp:1: #include \"sites/KestroSite.h\" points across: groups runtimes and "
                       "sites stand side by side in layer models"};
    QTest::newRow("a feature includes the shell")
        << "app/siteswindow/inspector/InspectorX.cpp" << QByteArray("#include \"shell/AppDelegate.h\"\n")
        << QStringList{"app/siteswindow/inspector/InspectorX.cpp:1: #include \"shell/AppDelegate.h\" points up: group "
                       "siteswindow (layer features) may not include group shell (layer shell)"};
    QTest::newRow("a feature includes another")
        << "app/onboarding/OnboardingX.cpp" << QByteArray("#include \"siteswindow/browser/SitesWindowModel.h\"\n")
        << QStringList{"app/onboarding/OnboardingX.cpp:1: #include \"siteswindow/browser/SitesWindowModel.h\" points "
                       "across: groups onboarding and siteswindow stand side by side in layer features"};
    QTest::newRow("the UI kit includes a feature")
        << "app/ui/UiX.cpp" << QByteArray("#include \"onboarding/OnboardingFlowModel.h\"\n")
        << QStringList{"app/ui/UiX.cpp:1: #include \"onboarding/OnboardingFlowModel.h\" points up: group ui (layer "
                       "uikit) may not include group onboarding (layer features)"};
    // The URI is declared by the CMakeLists.txt that the test writes to app/shell, which places
    // the import in group shell.
    QTest::newRow("the UI kit imports the shell")
        << "app/ui/Theme.qml" << QByteArray("import QtQuick\nimport Zenk.Shell\n")
        << QStringList{"app/ui/Theme.qml:2: import Zenk.Shell points up: group ui (layer uikit) may not include "
                       "group shell (layer shell)"};
    // Found as app/core/Paths.h through the app/ base. The helper has a list, so the text gives
    // that list and no layers.
    QTest::newRow("the helper includes the core")
        << "helper/HelperX.cpp" << QByteArray("#include \"core/Paths.h\"\n")
        << QStringList{"helper/HelperX.cpp:1: #include \"core/Paths.h\" is not allowed: group helper may include "
                       "only platform"};
    // The groups appear in the order in which the map lists them after its arrow, so reordering
    // that line changes this text.
    QTest::newRow("the command-line tool includes the desktop")
        << "tools/zenk-cli/CliX.cpp" << QByteArray("#include \"desktop/AppState.h\"\n")
        << QStringList{"tools/zenk-cli/CliX.cpp:1: #include \"desktop/AppState.h\" is not allowed: group tools may "
                       "include only platform, core, sites, runtimes, services, capture, api"};
    // Two references in one file, both expected to pass; a report for either would fail the row.
    QTest::newRow("a capture window uses the desktop")
        << "app/logswindow/LogX.cpp" << QByteArray("#include \"desktop/AppState.h\"\n#include \"ui/UiHelpers.h\"\n")
        << QStringList{};
    QTest::newRow("onboarding runs the start-up steps")
        << "app/onboarding/OnboardingX.cpp" << QByteArray("#include \"startup/Zenk.h\"\n") << QStringList{};
    QTest::newRow("main includes the shell") << "app/main.cpp" << QByteArray("#include \"shell/AppDelegate.h\"\n")
                                             << QStringList{};
    // The counterpart of the refused desktop include above: api is on the tool's list, desktop is
    // not.
    QTest::newRow("the command-line tool reads the API secret")
        << "tools/zenk-cli/CliX.cpp" << QByteArray("#include \"api/ApiSecret.h\"\n") << QStringList{};
}

// Uses the real map on a small tree of nearly empty files, so the result depends on the map and
// not on what the real sources include.
void LayersTest::realMapRefusesWrongArrows()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);

    const QByteArray realMap = readAll(sourceDir() + "/cmake/layers.txt");
    // readAll() gives nothing for a missing file, so a wrong source folder is caught here and not
    // later as a mistake in the map.
    QVERIFY(!realMap.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Every header a row includes has to be here under its real path. Without it the include
    // resolves to nothing, and the report says "names no file of the tree" instead of judging the
    // arrow. A row with a new target needs a new entry.
    Files files{
        {"cmake/layers.txt", realMap},
        {"app/api/InternalAPIServer.h", "#pragma once\n"},
        {"app/api/ApiSecret.h", "#pragma once\n"},
        {"app/core/Paths.h", "#pragma once\n"},
        {"app/sites/KestroSite.h", "#pragma once\n"},
        {"app/siteswindow/browser/SitesWindowModel.h", "#pragma once\n"},
        {"app/startup/Zenk.h", "#pragma once\n"},
        {"app/desktop/AppState.h", "#pragma once\n"},
        {"app/ui/UiHelpers.h", "#pragma once\n"},
        {"app/onboarding/OnboardingFlowModel.h", "#pragma once\n"},
        {"app/shell/AppDelegate.h", "#pragma once\n"},
        {"app/shell/CMakeLists.txt", "qt_add_qml_module(zenk_shell URI Zenk.Shell VERSION 1.0)\n"},
    };
    files.append({file, content});
    writeTree(dir.path(), files);
    const auto map = parseFile(dir.filePath("cmake/layers.txt"));
    QVERIFY2(map.has_value(), qPrintable(map.error()));
    QCOMPARE(texts(checkTree(dir.path(), *map).violations), expected);
}

// Each row is a small map with one mistake and the exact error it must give. Line numbers start at
// 1.
void LayersTest::mapMistakesAreNamed_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("error");

    QTest::newRow("group before any layer") << "# top\ngroup a app/a\n" << "line 2: a group before any layer";
    QTest::newRow("group without a path") << "layer l\ngroup a\n" << "line 2: a group needs a name and at least one path";
    // Has enough words to pass the count, but the arrow directly after the name leaves no path
    // before it.
    QTest::newRow("group without a path before the arrow")
        << "layer l\ngroup a app/a\nlayer m\ngroup b -> a\n" << "line 4: group b names no path";
    // The trailing "/" is dropped before the comparison, so the error shows app/a and not app/a/.
    QTest::newRow("folder in two groups") << "layer l\ngroup a app/a\ngroup b app/b app/a/\n"
                                          << "line 3: app/a is already in group a";
    // The second declaration is in another layer and has another path; the name alone makes it a
    // duplicate.
    QTest::newRow("group declared twice") << "layer l\ngroup a app/a\nlayer m\ngroup a app/b\n"
                                          << "line 4: group a is declared twice";
    QTest::newRow("layer declared twice") << "layer l\ngroup a app/a\nlayer l\n" << "line 3: layer l is declared twice";
    QTest::newRow("arrow to a group above")
        << "layer l\ngroup a app/a -> b\nlayer m\ngroup b app/b\n"
        << "line 2: group a may not include b: it is not a group of a lower layer";
    // Here the name is found, but both groups are in layer 0 and a list takes lower layers only.
    QTest::newRow("arrow to a group beside")
        << "layer l\ngroup a app/a\ngroup b app/b -> a\n"
        << "line 3: group b may not include a: it is not a group of a lower layer";
    QTest::newRow("arrow to nothing") << "layer l\ngroup a app/a\nlayer m\ngroup b app/b ->\n"
                                      << "line 4: nothing follows \"->\"";
    QTest::newRow("path out of the tree") << "layer l\ngroup a ../elsewhere\n"
                                          << "line 2: \"../elsewhere\" is not a path inside the tree";
    QTest::newRow("absolute path") << "layer l\ngroup a /etc\n" << "line 2: \"/etc\" is not a path inside the tree";
    QTest::newRow("unknown line") << "layers l\n" << "line 1: \"layers\" is neither a layer nor a group";
    // Concerns the text as a whole, so this error has no line number.
    QTest::newRow("no group at all") << "# nothing\nlayer l\n" << "the map declares no group";
}

void LayersTest::mapMistakesAreNamed()
{
    QFETCH(QString, map);
    QFETCH(QString, error);
    const auto parsed = LayerMap::parse(map);
    // Must come first: error() may be read only when there is no value.
    QVERIFY(!parsed.has_value());
    QCOMPARE(parsed.error(), error);
}

// Every map here parses without error. The rule of one folder per group is stricter than the
// grammar and is checked separately by folderRuleFaults().
void LayersTest::oneFolderPerGroup_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<QStringList>("faults");

    // For main the file name counts without its suffix, and the arrow after tools plays no part in
    // this rule.
    QTest::newRow("one folder or file each, named after its group")
        << "layer l\ngroup base app/base\nlayer m\ngroup sitewindow app/sitewindow\ngroup main app/main.cpp\n"
           "group tools tools -> base\n"
        << QStringList{};
    // One fault only: with two paths the name is not compared, and neither folder lies in the
    // other.
    QTest::newRow("a group naming two folders")
        << "layer l\ngroup base app/base\nlayer m\ngroup window app/window app/inspector\n"
        << QStringList{"line 4: group window names 2 folders (app/window, app/inspector): a group is one folder"};
    // The folder has the right name; what is refused is its place inside app/capture.
    QTest::newRow("a folder holding two groups")
        << "layer l\ngroup capture app/capture\nlayer m\ngroup mailwindow app/capture/mailwindow\n"
        << QStringList{"line 4: group mailwindow (app/capture/mailwindow) lies in app/capture, the folder of group "
                       "capture: a folder holds one group"};
    // Two groups with one fault each, reported in the order of the map.
    QTest::newRow("a folder named otherwise")
        << "layer l\ngroup sitemodel app/sites\nlayer m\ngroup tool tools\n"
        << QStringList{"line 2: group sitemodel is the folder app/sites: a group's folder is named after the group",
                       "line 4: group tool is the folder tools: a group's folder is named after the group"};
    // The site model's folder that also held the sites window, in two folders of its own.
    QTest::newRow("a window in two folders inside its model's")
        << "layer models\ngroup sites app/sites\nlayer features\n"
           "group siteswindow app/sites/browser app/sites/inspector\n"
        << QStringList{"line 4: group siteswindow names 2 folders (app/sites/browser, app/sites/inspector): a group "
                       "is one folder",
                       "line 4: group siteswindow (app/sites/browser) lies in app/sites, the folder of group sites: a "
                       "folder holds one group",
                       "line 4: group siteswindow (app/sites/inspector) lies in app/sites, the folder of group sites: "
                       "a folder holds one group"};
}

// The faults are compared as an ordered list: by group, the count or the name first, then the
// nesting path by path.
void LayersTest::oneFolderPerGroup()
{
    QFETCH(QString, map);
    QFETCH(QStringList, faults);
    const auto parsed = LayerMap::parse(map);
    QVERIFY2(parsed.has_value(), qPrintable(parsed.error()));
    QCOMPARE(folderRuleFaults(*parsed), faults);
}

// Each row is a piece of CMake code that links the libraries of a small project, with a part of
// the message that must stop it.
void LayersTest::buildRefusesWhatTheMapForbids_data()
{
    QTest::addColumn<QByteArray>("links");
    QTest::addColumn<QString>("refusal");  // "" when the configuration succeeds

    // Covers both rules: left and leftview link to a lower layer, and cli links to base, the one
    // group on its list.
    QTest::newRow("down") << QByteArray("target_link_libraries(left PUBLIC base)\n"
                                        "target_link_libraries(leftview PRIVATE left)\n"
                                        "target_link_libraries(cli PRIVATE base)\n")
                          << QString();
    QTest::newRow("up") << QByteArray("target_link_libraries(base PUBLIC left)\n")
                        << "Layers: base (app/base, group base) links left (app/left, group left), which is not below it";
    // PRIVATE makes no difference. The target is called leftview, but the message gives its group
    // as leftwindow.
    QTest::newRow("up, privately") << QByteArray("target_link_libraries(base PRIVATE leftview)\n")
                                   << "Layers: base (app/base, group base) links leftview (app/left/qml, group "
                                      "leftwindow), which is not below it";
    QTest::newRow("across") << QByteArray("target_link_libraries(left PRIVATE right)\n")
                            << "Layers: left (app/left, group left) links right (app/right, group right), which is not "
                               "below it";
    // Left is below the programs but not on the list of group tool. The test looks for this text
    // inside the output, so the rest of the sentence is left open.
    QTest::newRow("program outside its list") << QByteArray("target_link_libraries(cli PRIVATE left)\n")
                                              << "Layers: cli (tools/cli, group tool) links left (app/left, group "
                                                 "left), but";
}

// Configures a generated project with the real cmake/ZenkLayers.cmake and fixtureMap. Nothing is
// compiled beyond what CMake does itself while configuring.
void LayersTest::buildRefusesWhatTheMapForbids()
{
    QFETCH(QByteArray, links);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Files files{{"cmake/layers.txt", fixtureMap}};
    // Folder and target name. Two targets are called differently from their groups, leftview
    // (leftwindow) and cli (tool), so a message that mixed up the two names would not match.
    const QList<QPair<QString, QString>> libraries{
        {"app/base", "base"}, {"app/left", "left"}, {"app/left/qml", "leftview"}, {"app/right", "right"}, {"tools/cli", "cli"}};
    QByteArray top = "cmake_minimum_required(VERSION 3.25)\nproject(layers_fixture C)\n";
    for (const auto& [folder, name] : libraries) {
        files.append({folder + "/CMakeLists.txt", "add_library(" + name.toUtf8() + " STATIC " + name.toUtf8() + ".c)\n"});
        // CMake refuses a library whose source file is missing, so each one gets a C file.
        files.append({folder + "/" + name + ".c", "int " + name.toUtf8() + "_symbol;\n"});
    }
    top += "add_subdirectory(app/base)\nadd_subdirectory(app/left)\nadd_subdirectory(app/left/qml)\n"
           "add_subdirectory(app/right)\nadd_subdirectory(tools/cli)\n";
    // The links are made in the top folder for targets created in subfolders, so they must follow
    // the add_subdirectory() calls. CMake allows this from policy version 3.13 on; the project
    // asks for 3.25.
    top += links;
    top += "include(" + (sourceDir() + "/cmake/ZenkLayers.cmake").toUtf8() + ")\n";
    files.append({"CMakeLists.txt", top});
    writeTree(dir.path(), files);

    QProcess cmake;
    // CMake writes its errors to the error stream; merging puts them into the one output that is
    // searched below.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    // ZENK_CMAKE_COMMAND must expand to a string literal. The build folder lies in the temporary
    // tree and goes away with it.
    cmake.start(QStringLiteral(ZENK_CMAKE_COMMAND), {"-S", dir.path(), "-B", dir.filePath("build")});
    // Waits up to two minutes; this also fails when the program cannot be started.
    QVERIFY(cmake.waitForFinished(120000));
    // CMake breaks long messages over several indented lines. Folding each run of white space into
    // one blank lets the expected sentence be found whole.
    const QString output = QString::fromUtf8(cmake.readAll()).simplified();
    if (refusal.isEmpty()) {
        // The exit code means something only after a normal exit, so a crash is ruled out as well.
        QVERIFY2(cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0, qPrintable(output));
    } else {
        QVERIFY2(cmake.exitCode() != 0, qPrintable(output));
        // A failed run alone proves little, since any other CMake error ends that way too; the
        // text shows that the layer check stopped it.
        QVERIFY2(output.contains(refusal), qPrintable(output));
    }
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc output has
// to be included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(LayersTest)
#include "tst_layers.moc"
