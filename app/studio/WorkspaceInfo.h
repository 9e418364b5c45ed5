#pragma once

// The tool's workspace report is read by one parser, shared with the rest of the
// application; the studio only adds how it asks the tool.
#include "api/WorkspaceCliResults.h"

#include <QString>

namespace zenk {

// Asks `zenk workspace:info <folder> --json` (the program by argument vector, never
// through a shell, so a folder name is never read as shell syntax) when the folder has
// linked worktrees (.git/worktrees) or a zenk.yml / zenk.local.yml; the empty info
// otherwise. Blocking: for the pool.
WorkspaceInfo readWorkspaceInfo(const QString& zenkProgram, const QString& folder, int timeoutMs = 20000);

} // namespace zenk
