#pragma once

#include "CliSupport.h"

namespace zenk::cli {

// Commands that ask the running Zenk through its loopback API.
int cmdInsightsCapture(const Arguments &a);  // insights:capture [on|off]
int cmdInsightsList(const Arguments &a);     // insights:list [--type=...]
int cmdSiteError(const Arguments &a);        // site:error [--site=name]
int cmdMailList(const Arguments &a);         // mail:list [filters]
int cmdMailRead(const Arguments &a);         // mail:read <id>
int cmdMailboxes(const Arguments &a);        // mail:mailboxes
int cmdMailDelete(const Arguments &a);       // mail:delete <id> | --mailbox=... | --all

// A site's log files, read by the logs tool the Logs window runs.
int cmdLogsRead(const Arguments &a);         // logs:read [--level=...]

} // namespace zenk::cli
