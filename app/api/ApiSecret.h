#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <expected>

namespace zenk {

// The per-user credential of the loopback API. Any local user can connect to a
// loopback port, so the routes that read or change the user's data answer only a
// client that proves it can read a file only this user can read:
// {base}/config/api-secret, 64 lower-case hexadecimal characters (32 random bytes),
// mode 0600, owned by the user. The server creates it on start and keeps it across
// runs; the command-line tool, the dump loader, the mail catcher and the cloud runner
// read it and send it in the X-Zenk-Secret header. This file only needs Qt Core, so
// those programs can link it without the server.
namespace apisecret {

inline constexpr char headerName[] = "X-Zenk-Secret";
inline constexpr char lowerHeaderName[] = "x-zenk-secret";
// The cookie that carries the page token for the application's own pages.
inline constexpr char pageCookieName[] = "zenk_page";
inline constexpr qsizetype secretLength = 64;

// {base}/config/api-secret.
QString filePath(const QString& baseDir);

// For clients: the secret of the user whose base folder this is. Fails (and never
// creates anything) when the file is missing, is not a regular file owned by the
// calling user with mode 0600 (a symbolic link is refused, not followed), or does
// not hold 64 lower-case hexadecimal characters (a trailing line end is allowed).
std::expected<QByteArray, QString> read(const QString& baseDir);

// For the server: the secret, re-used when the file passes the checks of read();
// otherwise a new one replaces whatever is at the path (atomically, written 0600 from
// the start, never through a link).
std::expected<QByteArray, QString> loadOrCreate(const QString& baseDir);

// The token of the application's own web pages: HMAC-SHA256 of "zenk page" under the
// secret, as hex. A page holds this, never the secret itself, and it opens only the
// page routes ("/dumps" and the page sockets), not the tool's routes.
QByteArray pageToken(const QByteArray& secret);

// Compares in time that depends only on the lengths, so a wrong guess tells nothing
// about how much of it was right.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

} // namespace apisecret
} // namespace zenk
