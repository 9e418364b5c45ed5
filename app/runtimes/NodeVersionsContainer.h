#pragma once

#include "runtimes/NodeVersion.h"

#include <QList>
#include <QObject>

namespace zenk {

// The list of Node lines a settings pane shows; replaced as a whole.
class NodeVersionsContainer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY versionsChanged)
public:
    using QObject::QObject;

    const QList<NodeVersionPtr>& versions() const { return m_versions; }
    void setVersions(const QList<NodeVersionPtr>& versions)
    {
        m_versions = versions;
        emit versionsChanged();
    }
    int count() const { return int(m_versions.size()); }

signals:
    void versionsChanged();

private:
    QList<NodeVersionPtr> m_versions;
};

} // namespace zenk
