#include "HelperLog.h"

#include "platform/Log.h"

namespace zenk::helper {

void logLine(const QString& line)
{
    zenk::logLine(line);
}

} // namespace zenk::helper
