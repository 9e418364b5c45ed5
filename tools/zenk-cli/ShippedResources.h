#pragma once

#include <QString>

#include <optional>

namespace zenk::cli {

// The front controller (kestro/server.php) as the installed nginx configuration names
// it, when there is one.
std::optional<QString> installedFrontController();

// The application's shipped resources (share/zenk). This program is copied into the
// base folder's bin/, away from them, so they are found through $ZENK_RESOURCES, else
// the installed front controller's folder, else share/zenk beside this program.
QString shippedResourcesDir();

} // namespace zenk::cli
