/*
 * Installs the crash handler and passes on what a crashed run left behind; both functions use the
 * same log path, which is how a later run finds the report.
 */
#include "shell/CrashReports.h"

#include "core/Paths.h"
#include "platform/CrashReport.h"
#include "platform/Log.h"

#include <QCoreApplication>

namespace zenk {

void installCrashReports()
{
    if (!crash::installHandler(Paths::logPath(), QCoreApplication::applicationVersion()))
        logLine(QStringLiteral("[Shell] the crash handler could not be installed: a crash would leave no report"));
}

bool announcePreviousCrash(const std::function<void(const QString& title, const QString& body)>& notify)
{
    const std::optional<QString> report = crash::takeUnannouncedReport(Paths::logPath());
    if (!report)
        return false;
    const QString text = crash::announcement(*report);
    logLine(QStringLiteral("[Shell] ") + text);
    // Without a callback the log line stands alone, and the result is still true.
    if (notify)
        notify(QStringLiteral("Zenk ended unexpectedly"), text);
    return true;
}

} // namespace zenk
