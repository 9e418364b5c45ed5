#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace zenk {

// The sites that run a PHP version, asked by the runtimes of whoever knows the sites
// (the sites model sits beside the runtimes, not below them).
class PhpVersionSites {
public:
    struct Site {
        QString name;
        // Serves the site with the default PHP version again. Blocks until the change is
        // made, so it runs on a worker thread.
        std::function<void()> unisolate;
    };

    virtual ~PhpVersionSites() = default;
    // The sites that run `version` ("8.3"), in the sites model's order.
    virtual QList<Site> sitesUsing(const QString& version) = 0;
};

} // namespace zenk
