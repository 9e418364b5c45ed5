#pragma once

// Wire format of the helper socket: every frame is a 4-byte big-endian length followed
// by that many bytes of one UTF-8 JSON object.
//
//   request  {"id": <n>, "route": "<route>", "message": <payload>}   ("message" left out
//            for routes without one)
//   reply    {"id": <n>, "reply": <payload>}                         ("reply" left out for
//            routes without one)
//   error    {"id": <n>, "error": {"handler": <AllowedCommandError>}} an error thrown by a
//            route handler, or {"id": <n>, "error": {"layer": "<text>"}} one of the layer
//            (refused client, unknown route, undecodable message, oversized frame).
//   event    {"id": <n>, "event": <payload>}                         after the reply of a
//            watch route, on the same connection, for as long as it stays open.
//
// Ids are chosen by the client (positive); requests are served concurrently and replies
// may come in any order. A frame the server cannot parse gets an error with id 0.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <expected>
#include <optional>

namespace zenk::framing {

inline constexpr quint32 maxFrameSize = 1u << 20; // 1 MiB

QByteArray encodeFrame(const QJsonObject& object);

// Length prefix of a frame (the first four bytes); nullopt when larger than maxFrameSize.
std::optional<quint32> decodeLength(const char header[4]);

// Parses a frame body; fails with a description when it is not one JSON object.
std::expected<QJsonObject, QString> parseBody(const QByteArray& body);

// Blocking helpers on a connected stream socket (EINTR handled). readFrame returns an
// empty optional with `closed` set on a clean end of stream before a header.
bool writeAll(int fd, const QByteArray& bytes);
enum class ReadResult { frame, closed, oversized, failed };
ReadResult readFrame(int fd, QByteArray& body, quint32* announcedLength = nullptr);

} // namespace zenk::framing
