#pragma once

#include <QString>

namespace zenk {

// The folder of one mail's attachments: {mail folder}/{id without "id_"}.
// Removes it only when the id names a plain entry directly inside the mail folder (no
// "/", no "..", not empty, canonical path inside); a link there is removed, never
// followed. Returns whether something was removed.
bool removeMailFolder(const QString& mailFolder, const QString& externalId);

// The id shown outside the store and naming the attachment folder: every "id_" removed.
QString externalMailId(const QString& stored);

// The canonical path of an attachment file when it lies inside the mail folder and
// exists; empty otherwise. Only such paths are handed to the desktop to open.
QString attachmentPathInside(const QString& mailFolder, const QString& storedFilename);

} // namespace zenk
