#pragma once

#include <QString>

#include <sys/types.h>

namespace zenk::sidecar {

// The engines this sidecar starts, each written down as "<data>/engines/<pid>.identity"
// while it runs: its id, start time, boot, name, executable and owner, in the shape of
// the application's process identity records. The application ends the engines a
// sidecar left behind (after a forced kill) by these records alone, so a program of the
// user's that merely has the same name is never touched.
namespace engineRecords {

// The folder of the records under the sidecar's data folder.
QString folder(const QString& dataDir);
// Writes the record of a child that has just been started (it has run its exec); false
// when the process cannot be read or the file cannot be written.
bool record(const QString& dataDir, pid_t pid);
// Removes the record once the child has been reaped.
void forget(const QString& dataDir, pid_t pid);

} // namespace engineRecords

} // namespace zenk::sidecar
