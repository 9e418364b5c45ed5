/*
 * Builds a single line of text from an XPCError's kind and description, leaving
 * allowedCommandError out.
 */
#include "platform/helperproto/XPCError.h"

namespace zenk {

QString XPCError::toString() const
{
    QString kindName;
    // There is no default case: a Kind added without a line here would print an empty name, as in
    // ": text". A timeout reads "timed out: no reply on ...".
    switch (kind) {
    case Kind::connectionFailed: kindName = QStringLiteral("connection failed"); break;
    case Kind::connectionInterrupted: kindName = QStringLiteral("connection interrupted"); break;
    case Kind::serverNotAccepted: kindName = QStringLiteral("server not accepted"); break;
    case Kind::timedOut: kindName = QStringLiteral("timed out"); break;
    case Kind::decodingFailed: kindName = QStringLiteral("reply not decodable"); break;
    case Kind::remote: kindName = QStringLiteral("refused by helper"); break;
    case Kind::handler: kindName = QStringLiteral("handler error"); break;
    }
    return kindName + QStringLiteral(": ") + description;
}

} // namespace zenk
