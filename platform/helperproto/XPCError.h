#pragma once

#include "platform/helperproto/Messages.h"

#include <QString>

#include <optional>

namespace zenk {

// What a request on the helper socket can end in other than its reply.
struct XPCError {
    enum class Kind {
        connectionFailed,      // no helper listening at the socket path (not installed / not running)
        connectionInterrupted, // the connection closed before the reply came
        serverNotAccepted,     // the process at the other end is not root
        timedOut,              // blocking form only
        decodingFailed,        // the reply did not decode into the route's reply type
        remote,                // the helper's messaging layer refused the request (text in description)
        handler,               // the route handler threw an AllowedCommandError
    };

    Kind kind = Kind::connectionFailed;
    QString description;
    std::optional<AllowedCommandError> allowedCommandError; // for Kind::handler

    // One line for logs: "<kind>: <description>".
    QString toString() const;
};

} // namespace zenk
