#pragma once

#include <QString>

namespace zenk::helper {

// Removes the stale sudoers entry of older installs; every error is ignored.
void removeSudoersFile(const QString& path);

} // namespace zenk::helper
