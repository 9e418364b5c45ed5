#pragma once

#include <QString>

namespace zenk {

// Test builds: every frame a Qt Quick window of the application swaps onto the screen is
// appended to `path` as one line "<native window id in hex> <milliseconds since the trace
// began>", so a test can count the frames each window renders while nothing changes.
// Windows made later are traced as they are first shown. False when the file cannot be
// opened for appending.
bool installFrameTrace(const QString& path);

} // namespace zenk
