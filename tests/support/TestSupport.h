#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zenk::test {

// The argv that runs `argv` as root: unchanged when the test already is root,
// otherwise prefixed with `sudo -n` (CI runs tests as an ordinary user with
// password-less sudo; elsewhere the command fails at once instead of prompting).
QStringList rootCommand(const QStringList& argv);

// True when rootCommand can work here (root, or sudo -n succeeds).
bool canRunAsRoot();

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freePort();

// Spins the event loop until `predicate` holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 5000);

// The answer of an asynchronous call that reports through a callback: `start` gets the
// callback to hand on. Nothing when no answer came within `timeoutMs`.
template <typename Answer, typename Start>
std::optional<Answer> answerOf(Start start, int timeoutMs = 10000)
{
    // Shared with the callback: an answer that comes after the wait finds it still there.
    auto answer = std::make_shared<std::optional<Answer>>();
    start([answer](const Answer& a) { *answer = a; });
    waitFor([&] { return answer->has_value(); }, timeoutMs);
    return *answer;
}

// The temporary root folder that tests/run-test.sh made for this test.
QString testRoot();

// Folder of the built executables (bin/), of resources (share/zenk) and of the sources.
QString buildBinDir();
QString resourcesDir();
QString sourceDir();

// Whether the tests run in CI (CI=true), where every program scripts/setup installs is there.
bool inCi();

// Why a helper may answer this test's application, empty when none can: tests/run-test.sh
// names a helper socket in the test's own folder that nothing listens on (a test that
// wants a helper starts its own), so no test reaches a helper installed on the machine.
QString helperMayAnswer();

} // namespace zenk::test

// A test that cannot run here (a program scripts/setup installs is missing, the tests run
// as root, the machine has no [::1]): it fails with the reason, never skips, so a machine
// that lacks what the suite needs shows it. scripts/test and CI provide all of it.
#define ZENK_CANNOT_RUN_HERE(why)                                                                                      \
    do {                                                                                                               \
        QFAIL(qPrintable(QString(why) + QStringLiteral(" (this test cannot run here)")));                              \
    } while (false)

// A program or library that scripts/setup installs and the test cannot do without.
#define ZENK_REQUIRE_INSTALLED(present, why)                                                                           \
    do {                                                                                                               \
        if (!(present))                                                                                                \
            ZENK_CANNOT_RUN_HERE(why);                                                                                 \
    } while (false)
