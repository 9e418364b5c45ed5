#pragma once

#include <QString>

namespace zenk {

// One line on standard output, flushed at once so it interleaves with child output.
void zenkLog(const QString& line);

// The machine's architecture as uname reports it ("x86_64", "aarch64"): the token that
// stands in resource names where the original product had "arm64".
QString machineName();

} // namespace zenk
