#pragma once

#include "CliSupport.h"

namespace zenk::cli {

// "mcp:status", "mcp:install", "mcp:uninstall": the registration of the product's MCP
// server ({base}/bin/zenk-mcp) in the coding agents' configuration files, for one
// project (--project --path=<folder>) or for every project (--global). JSON answers.
int cmdMcpStatus(const Arguments &a);
int cmdMcpInstall(const Arguments &a);
int cmdMcpUninstall(const Arguments &a);

} // namespace zenk::cli
