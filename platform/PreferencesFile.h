#pragma once

#include <QString>

namespace zenk {

// Where the user's preferences live: $XDG_CONFIG_HOME/Zenk/Zenk.conf, or
// ~/.config/Zenk/Zenk.conf when XDG_CONFIG_HOME is unset or not absolute. One rule for
// every reader, from the application's settings to the helper client in platform.
QString preferencesFilePath();

} // namespace zenk
