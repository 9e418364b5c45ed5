#pragma once

#include <QString>
#include <QStringList>

namespace zenk {

// Every message type of the studio protocol, by direction. Types that are open-ended
// ("opencode." on several directions, "dictation." from pages) are matched by prefix.
// The lists serve the dispatch ("host.unsupported" for a page type of no list), the
// scripted sidecar of the tests and the conformance checks of the sidecar program.
class StudioMessages {
public:
    StudioMessages() = delete;

    enum class Direction { sidecarToApp, appToSidecar, pageToApp, appToPage };

    // The fixed types of a direction, sorted (prefix families not included).
    static const QStringList& types(Direction direction);
    // The prefix families of a direction ("opencode.", "dictation.").
    static const QStringList& prefixes(Direction direction);
    // Whether `type` belongs to the direction, by exact name or by prefix family.
    static bool known(Direction direction, const QString& type);
};

} // namespace zenk
