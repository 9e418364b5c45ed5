/*
 * Turns the text of a layer map into groups with a layer number each, and holds a source tree
 * against it. Parsing goes from top to bottom and stops at the first mistake, so the order of the
 * lines is the order of the layers. The tree check lists the source files, finds the group of
 * each, turns every quoted include or Zenk import it reads into a path relative to the root, finds
 * that path's group and asks the map whether the pair is allowed. Mistakes come back as text or as
 * entries in a list, so one run reports all the violations it finds.
 */
#include "tests/layers/LayerMap.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace zenk::layers {

namespace {

// The text goes in last, so a "%" quoted from the map is not taken for a place marker.
QString lineError(int line, const QString& what) { return QStringLiteral("line %1: %2").arg(line).arg(what); }

// Looks at the text alone, not at the disk. Empty parts are refused along with "." and "..":
// "app//left" splits into "app", "" and "left". groupOf() compares paths as text, so a second
// spelling of one folder would not match.
bool isSafePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(),
                        [](const QString& part) { return part.isEmpty() || part == u"." || part == u".."; });
}

// Compared with the text after a file name's last dot, in exact case.
const QStringList sourceSuffixes{QStringLiteral("h"),   QStringLiteral("hh"),  QStringLiteral("hpp"),
                                  QStringLiteral("c"),   QStringLiteral("cc"),  QStringLiteral("cpp"),
                                  QStringLiteral("cxx"), QStringLiteral("qml")};

// The "#" must be the first character after any blanks, so an include behind "//" does not match,
// nor does one in angle brackets. The pattern itself contains )" and therefore needs the "re"
// delimiter to keep the raw string open.
const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
// Captures the URI without a version: "import Zenk.Base 1.0" gives "Zenk.Base". The closing \b
// keeps a name such as "ZenkOther" from matching as "Zenk".
const QRegularExpression importLine(QStringLiteral(R"(^\s*import\s+(Zenk(?:\.\w+)*)\b)"));
// Not tied to the start of a line, since URI stands among the arguments of a CMake call.
const QRegularExpression moduleUri(QStringLiteral(R"(\bURI\s+(Zenk(?:\.\w+)*)\b)"));

// Says why a reference was refused, and expects that mayInclude() has already said no. The list
// comes first because it replaces the layer rule. Without a list, a refused target that is not
// higher must be in the same layer, which leaves the last message.
QString describe(const LayerGroup& from, const LayerGroup& to)
{
    if (from.only)
        return QStringLiteral("is not allowed: group %1 may include only %2")
            .arg(from.name, from.only->isEmpty() ? QStringLiteral("itself") : from.only->join(QStringLiteral(", ")));
    if (to.layer > from.layer)
        return QStringLiteral("points up: group %1 (layer %2) may not include group %3 (layer %4)")
            .arg(from.name, from.layerName, to.name, to.layerName);
    return QStringLiteral("points across: groups %1 and %2 stand side by side in layer %3")
        .arg(from.name, to.name, from.layerName);
}

// Every source file under the map's top folders, relative to the root, sorted.
QStringList sourceFiles(const QDir& root, const QStringList& topFolders)
{
    QStringList files;
    for (const QString& top : topFolders) {
        const QFileInfo info(root.filePath(top));
        // A map path may be a single file at the root. It is then its own top entry and is taken
        // whatever its suffix.
        if (info.isFile()) {
            files.append(top);
            continue;
        }
        QDirIterator it(root.filePath(top), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (sourceSuffixes.contains(QFileInfo(path).suffix()))
                files.append(root.relativeFilePath(path));
        }
    }
    // The order in which a folder is walked is not fixed; sorting keeps the report the same from
    // run to run.
    files.sort();
    files.removeDuplicates();
    return files;
}

// The QML modules the tree declares (URI → the folder of the CMakeLists.txt).
QHash<QString, QString> qmlModules(const QDir& root, const QStringList& topFolders)
{
    QHash<QString, QString> modules;
    for (const QString& top : topFolders) {
        QDirIterator it(root.filePath(top), {QStringLiteral("CMakeLists.txt")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            // One file may declare several modules; all of them get its folder. "URI Zenk.Left" in
            // app/left/qml/CMakeLists.txt gives "Zenk.Left" → "app/left/qml".
            for (auto match = moduleUri.globalMatch(text); match.hasNext();)
                modules.insert(match.next().captured(1), root.relativeFilePath(QFileInfo(path).path()));
        }
    }
    return modules;
}

// The file an include names, as the compiler finds it: beside the including file, then
// from the root and from app/. "" when it names no file inside the root.
QString resolveInclude(const QDir& root, const QString& includingFile, const QString& name)
{
    const QString beside = QFileInfo(includingFile).path();
    // The first base that has the file wins. For app/left/L.cpp, "base/Base.h" is tried as
    // app/left/base/Base.h, then base/Base.h, then app/base/Base.h.
    for (const QString& base : {beside, QStringLiteral("."), QStringLiteral("app")}) {
        // Cleaning folds the ".." parts: "app/base/../top/Top.h" becomes "app/top/Top.h", the
        // spelling groupOf() can compare with the map's paths.
        const QString relative = QDir::cleanPath(base + QLatin1Char('/') + name);
        // What still begins with ".." after cleaning lies above the root.
        if (relative.startsWith(QLatin1String("../")) || relative == u"..")
            continue;
        if (QFileInfo(root.filePath(relative)).isFile())
            return relative;
    }
    return {};
}

} // namespace

QString LayerViolation::toString() const
{
    if (line == 0)
        return file + QStringLiteral(": ") + message;
    return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(message);
}

std::expected<LayerMap, QString> LayerMap::parse(const QString& text)
{
    LayerMap map;
    // Path → name of the group that took it, for the duplicate check and its message.
    QHash<QString, QString> pathOwners;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        const int number = index + 1;
        QString content = lines[index];
        // "#" starts a comment anywhere in a line, so no name or path can contain one.
        if (const qsizetype hash = content.indexOf(QLatin1Char('#')); hash >= 0)
            content.truncate(hash);
        const QStringList tokens = content.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (tokens.isEmpty())
            continue;
        if (tokens[0] == u"layer") {
            if (tokens.size() != 2)
                return std::unexpected(lineError(number, QStringLiteral("a layer has one name")));
            if (map.m_layers.contains(tokens[1]))
                return std::unexpected(lineError(number, QStringLiteral("layer %1 is declared twice").arg(tokens[1])));
            map.m_layers.append(tokens[1]);
            continue;
        }
        if (tokens[0] != u"group")
            return std::unexpected(lineError(number, QStringLiteral("\"%1\" is neither a layer nor a group").arg(tokens[0])));
        if (map.m_layers.isEmpty())
            return std::unexpected(lineError(number, QStringLiteral("a group before any layer")));
        // Three words are only the minimum: "group b -> a" has four and no path, which the check
        // on the path list below catches.
        if (tokens.size() < 3)
            return std::unexpected(lineError(number, QStringLiteral("a group needs a name and at least one path")));

        LayerGroup group;
        group.name = tokens[1];
        // A group belongs to the layer declared last, so its number is the index of that layer.
        group.layer = int(map.m_layers.size()) - 1;
        group.layerName = map.m_layers.last();
        group.line = number;
        // Names must be unique over all layers, because mayInclude() tells groups apart by name.
        if (map.group(group.name))
            return std::unexpected(lineError(number, QStringLiteral("group %1 is declared twice").arg(group.name)));
        const qsizetype arrow = tokens.indexOf(QStringLiteral("->"));
        // The paths stand between the name and the arrow. In "group b app/b -> a" the arrow is
        // word 3, so one word is taken from word 2 on; without an arrow, -1 takes the rest of the
        // line.
        const QStringList paths = tokens.mid(2, arrow < 0 ? -1 : arrow - 2);
        if (paths.isEmpty())
            return std::unexpected(lineError(number, QStringLiteral("group %1 names no path").arg(group.name)));
        for (QString path : paths) {
            // "app/a/" and "app/a" must count as one path. A lone "/" shrinks to nothing and is
            // refused as empty.
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            if (!isSafePath(path))
                return std::unexpected(lineError(number, QStringLiteral("\"%1\" is not a path inside the tree").arg(path)));
            // Only equal paths clash, also within one line. A path inside another group's folder
            // is accepted here; groupOf() settles which group a file is in, and folderRuleFaults()
            // reports the nesting.
            if (pathOwners.contains(path))
                return std::unexpected(
                    lineError(number, QStringLiteral("%1 is already in group %2").arg(path, pathOwners.value(path))));
            pathOwners.insert(path, group.name);
            group.paths.append(path);
        }
        if (arrow >= 0) {
            const QStringList only = tokens.mid(arrow + 1);
            if (only.isEmpty())
                return std::unexpected(lineError(number, QStringLiteral("nothing follows \"->\"")));
            for (const QString& name : only) {
                const LayerGroup* allowed = map.group(name);
                // Only groups from earlier lines can be found, so a name declared further down is
                // refused like an unknown one. The group itself is not in the map yet either, so
                // it cannot list itself.
                if (!allowed || allowed->layer >= group.layer)
                    return std::unexpected(lineError(
                        number, QStringLiteral("group %1 may not include %2: it is not a group of a lower layer")
                                    .arg(group.name, name)));
            }
            // Left unset without an arrow, which means every lower layer is open to the group.
            group.only = only;
        }
        map.m_groups.append(group);
    }
    if (map.m_groups.isEmpty())
        return std::unexpected(QStringLiteral("the map declares no group"));
    return map;
}

// The pointer leads into the map's own list, so it holds only while the map lives and its groups
// stay unchanged. Null when no group has the name.
const LayerGroup* LayerMap::group(const QString& name) const
{
    for (const LayerGroup& group : m_groups) {
        if (group.name == name)
            return &group;
    }
    return nullptr;
}

// With groups at app/left and app/left/qml, the file app/left/qml/V.cpp is held by both; the
// second wins with 12 characters against 8. Null when no path holds the file.
const LayerGroup* LayerMap::groupOf(const QString& relativePath) const
{
    const LayerGroup* best = nullptr;
    qsizetype bestLength = -1;
    for (const LayerGroup& group : m_groups) {
        for (const QString& path : group.paths) {
            // Equality covers a path that is a single file. The added "/" keeps app/left from
            // holding app/leftover/X.cpp.
            const bool holds = relativePath == path || relativePath.startsWith(path + QLatin1Char('/'));
            if (holds && path.size() > bestLength) {
                best = &group;
                bestLength = path.size();
            }
        }
    }
    return best;
}

// The same group is tested first, so a group with a list need not name itself. A list then decides
// alone; parse() admits only lower groups to it, so it narrows the layer rule and does not widen
// it.
bool LayerMap::mayInclude(const LayerGroup& from, const LayerGroup& to) const
{
    if (from.name == to.name)
        return true;
    if (from.only)
        return from.only->contains(to.name);
    return to.layer < from.layer;
}

QStringList LayerMap::topFolders() const
{
    QStringList tops;
    for (const LayerGroup& group : m_groups) {
        for (const QString& path : group.paths) {
            // "app/left/qml" gives "app"; a path without "/" gives itself.
            const QString top = path.section(QLatin1Char('/'), 0, 0);
            if (!tops.contains(top))
                tops.append(top);
        }
    }
    tops.sort();
    return tops;
}

QStringList folderRuleFaults(const LayerMap& map)
{
    QStringList faults;
    for (const LayerGroup& group : map.groups()) {
        // The name is compared only when there is a single path. The nesting check below runs in
        // either case, so one group can have several faults.
        if (group.paths.size() != 1) {
            faults.append(QStringLiteral("line %1: group %2 names %3 folders (%4): a group is one folder")
                              .arg(group.line)
                              .arg(group.name)
                              .arg(group.paths.size())
                              .arg(group.paths.join(QStringLiteral(", "))));
        } else if (const QString named = QFileInfo(group.paths.first()).completeBaseName(); named != group.name) {
            faults.append(QStringLiteral("line %1: group %2 is the folder %3: a group's folder is named after the group")
                              .arg(group.line)
                              .arg(group.name, group.paths.first()));
        }
        for (const QString& path : group.paths) {
            // The group's own paths are compared too. A path does not begin with itself plus "/",
            // so it does not report itself.
            for (const LayerGroup& outer : map.groups()) {
                for (const QString& outerPath : outer.paths) {
                    if (path.startsWith(outerPath + QLatin1Char('/')))
                        faults.append(QStringLiteral("line %1: group %2 (%3) lies in %4, the folder of group %5: a "
                                                     "folder holds one group")
                                          .arg(group.line)
                                          .arg(group.name, path, outerPath, outer.name));
                }
            }
        }
    }
    return faults;
}

LayerCheck checkTree(const QString& rootPath, const LayerMap& map)
{
    LayerCheck check;
    const QDir root(rootPath);
    const QStringList tops = map.topFolders();
    const QHash<QString, QString> modules = qmlModules(root, tops);

    for (const QString& file : sourceFiles(root, tops)) {
        const LayerGroup* from = map.groupOf(file);
        // An unplaced file gets this one entry; its includes are not read and it is not counted as
        // checked.
        if (!from) {
            check.violations.append({file, 0, QStringLiteral("is in no group of the map")});
            continue;
        }
        QFile source(root.filePath(file));
        if (!source.open(QIODevice::ReadOnly)) {
            check.violations.append({file, 0, QStringLiteral("cannot be read")});
            continue;
        }
        ++check.filesChecked;
        const bool qml = file.endsWith(QLatin1String(".qml"));
        const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
        for (int index = 0; index < lines.size(); ++index) {
            const QString& line = lines[index];
            QString reference;
            QString target;
            if (qml) {
                const auto match = importLine.match(line);
                if (!match.hasMatch())
                    continue;
                reference = QStringLiteral("import ") + match.captured(1);
                if (!modules.contains(match.captured(1))) {
                    check.violations.append({file, index + 1, reference + QStringLiteral(" names no QML module of the tree")});
                    continue;
                }
                // A module is stood for by a file in its folder, so imports and includes share the
                // lookup below. "Zenk.Left" becomes app/left/qml/CMakeLists.txt, which is in group
                // leftwindow.
                target = modules.value(match.captured(1)) + QStringLiteral("/CMakeLists.txt");
            } else {
                const auto match = includeLine.match(line);
                if (!match.hasMatch())
                    continue;
                const QString name = match.captured(1);
                reference = QStringLiteral("#include \"%1\"").arg(name);
                // The output of moc for the file itself.
                if (name.endsWith(QLatin1String(".moc")))
                    continue;
                target = resolveInclude(root, file, name);
                if (target.isEmpty()) {
                    check.violations.append(
                        {file, index + 1, reference + QStringLiteral(" names no file of the tree (write its path from app/ or the root)")});
                    continue;
                }
            }
            // Counted once the reference has a target, even if that target turns out to be in no
            // group.
            ++check.referencesChecked;
            const LayerGroup* to = map.groupOf(target);
            if (!to) {
                check.violations.append({file, index + 1, reference + QStringLiteral(" reaches %1, which is in no group of the map").arg(target)});
                continue;
            }
            if (!map.mayInclude(*from, *to))
                check.violations.append({file, index + 1, reference + QLatin1Char(' ') + describe(*from, *to)});
        }
    }
    return check;
}

} // namespace zenk::layers
