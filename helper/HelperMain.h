#pragma once

namespace zenk::helper {

// Modes: "uninstall [pid]" (command line), "--daemon [options]" or no argument with
// systemd/init as parent (daemon), anything else from a terminal (usage text).
int helperMain(int argc, char** argv);

} // namespace zenk::helper
