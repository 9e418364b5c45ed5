#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace zenk::layers {

// One group of the map: folders (or single files) of one layer.
struct LayerGroup {
    QString name;
    int layer = 0;           // index into LayerMap::layers()
    QString layerName;
    QStringList paths;       // relative to the root, without a trailing "/"
    // The groups it may include besides itself, when the map names them ("-> a b").
    std::optional<QStringList> only;
    int line = 0;            // where the map declares it
};

// The layer map (cmake/layers.txt): layers from the ground up, each with its groups.
// A group may include itself and every group of a lower layer (or only the groups it
// names); groups of one layer never include each other.
class LayerMap {
public:
    // Reads the map's text; the error names the line and what is wrong with it.
    static std::expected<LayerMap, QString> parse(const QString& text);

    const QStringList& layers() const { return m_layers; }
    const QList<LayerGroup>& groups() const { return m_groups; }
    const LayerGroup* group(const QString& name) const;
    // The group of the longest path that holds `relativePath` ("app/core/Paths.h").
    const LayerGroup* groupOf(const QString& relativePath) const;
    // Whether a file of `from` may include a file of `to`.
    bool mayInclude(const LayerGroup& from, const LayerGroup& to) const;
    // The first component of every path the map names ("app", "tools", ...).
    QStringList topFolders() const;

private:
    QStringList m_layers;
    QList<LayerGroup> m_groups;
};

// Where the map breaks the rule that makes the tree show the layers: each group is one
// folder (or one file), named after the group (a file by its name without the suffix),
// and no group's folder lies inside another's. One text per fault, "line N: ...".
QStringList folderRuleFaults(const LayerMap& map);

// An include or import the map does not allow, or a file the map does not place.
struct LayerViolation {
    QString file;  // relative to the root
    int line = 0;  // 0: the file as a whole
    QString message;
    QString toString() const;
};

struct LayerCheck {
    QList<LayerViolation> violations;
    int filesChecked = 0;
    int referencesChecked = 0;  // includes and imports that named a file or module of the tree
};

// Checks every C, C++ and QML file under the map's top folders below `root`: each
// `#include "…"` (resolved as the compiler does: beside the file, then from the root and
// from app/) and each QML `import Zenk.…` (the module of the folder whose CMakeLists.txt
// declares that URI).
LayerCheck checkTree(const QString& root, const LayerMap& map);

} // namespace zenk::layers
