#pragma once

#include "runtimes/PhpVersion.h"

#include <QList>
#include <QObject>

namespace zenk {

// The list of PHP version records a settings pane shows (the whole catalogue).
class PhpVersionsContainer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY versionsChanged)
public:
    using QObject::QObject;

    const QList<PhpVersion*>& versions() const { return m_versions; }
    void setVersions(const QList<PhpVersion*>& versions)
    {
        m_versions = versions;
        emit versionsChanged();
    }
    int count() const { return int(m_versions.size()); }

signals:
    void versionsChanged();

private:
    QList<PhpVersion*> m_versions;
};

} // namespace zenk
