#include "SystemFiles.h"

#include <QFile>

namespace zenk::helper {

void removeSudoersFile(const QString& path)
{
    QFile::remove(path);
}

} // namespace zenk::helper
