/*
 * Follows the output of a run and reports the step it has reached. feed() joins each chunk to the
 * unfinished line left by the previous one and passes the complete lines to parse(), which accepts
 * only lines that start with a Braille spinner glyph. Lines with a clock time go to buildStatus(),
 * the others to cliStep(). feed() then compares the last result with the current state and returns
 * it only if something differs. The unfinished line and the current state carry over between
 * calls, so chunks must arrive in order.
 */
#include "integrations/cloud/CloudDeployStepTracker.h"

#include "api/PromptBridge.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace zenk::cloud {

namespace {

// The prefix is compared with lower-cased text, so it must be lower-case itself. The first
// matching row wins, so a longer prefix has to stand before a shorter one that it begins with.
struct StepRow {
    const char* prefix;
    const char* label;
};

// Lower-case beginnings of the tool's step texts and what the user is shown for them.
constexpr std::array<StepRow, 15> kCliSteps{{
    {"fetching token", "Checking your account…"},
    {"creating auth session", "Connecting your account…"},
    {"exchanging code", "Connecting your account…"},
    {"syncing tokens", "Connecting your account…"},
    {"checking for existing application", "Finding your application…"},
    {"fetching application", "Finding your application…"},
    {"fetching environment", "Preparing the environment…"},
    {"fetching regions", "Loading available regions…"},
    {"creating application", "Creating your application…"},
    {"updating instance", "Configuring your environment…"},
    {"updating environment", "Configuring your environment…"},
    {"adding selected variables", "Syncing environment variables…"},
    {"updating commands", "Updating build and deploy commands…"},
    {"fetching deployment", "Checking deployment status…"},
    {"waiting for site to be ready", "Waiting for your site to come online…"},
}};

QString trimBlanks(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s.at(b) == QLatin1Char(' ') || s.at(b) == QLatin1Char('\t'))) ++b;
    while (e > b && (s.at(e - 1) == QLatin1Char(' ') || s.at(e - 1) == QLatin1Char('\t'))) --e;
    return s.mid(b, e - b);
}

} // namespace

QString CloudDeployStepTracker::normalizedStatus(QString text)
{
    // Removes any run of closing marks, so "Build running..." and "Build running…" end up the
    // same.
    while (text.endsWith(QLatin1Char('.')) || text.endsWith(QChar(0x2026)) || text.endsWith(QLatin1Char('!')))
        text.chop(1);
    return text.trimmed();
}

std::optional<CloudDeployStepTracker::State> CloudDeployStepTracker::buildStatus(const QString& text)
{
    const QString s = normalizedStatus(text.toLower());
    auto state = [](const char* label, Stage stage) { return State{QString::fromUtf8(label), stage, std::nullopt}; };
    // The order matters: the exact "build running" and "build succeeded" tests must come before
    // the bare "build" test below, which would otherwise catch them. The deployment tests follow
    // the same pattern.
    if (s.startsWith(QLatin1String("build running"))) return state("Building your application…", Stage::building);
    if (s.startsWith(QLatin1String("build succeeded"))) return state("Build complete — preparing the release…", Stage::releasing);
    if (s.startsWith(QLatin1String("build")) || s.startsWith(QLatin1String("pending")))
        return state("Waiting for the build to start…", Stage::building);
    if (s.startsWith(QLatin1String("deployment running"))) return state("Releasing your application…", Stage::releasing);
    if (s.startsWith(QLatin1String("deployment succeeded"))) return state("Finishing up…", Stage::releasing);
    if (s.startsWith(QLatin1String("deployment"))) return state("Preparing the release…", Stage::releasing);
    // An unknown timed status gives nothing, so parse() drops the line and the step shown stays as
    // it was.
    return std::nullopt;
}

CloudDeployStepTracker::State CloudDeployStepTracker::cliStep(const QString& text)
{
    const QString n = normalizedStatus(text);
    const QString s = n.toLower();
    for (const StepRow& row : kCliSteps) {
        if (s.startsWith(QLatin1String(row.prefix))) return State{QString::fromUtf8(row.label), Stage::preparing, std::nullopt};
    }
    // A step missing from the table keeps its own wording and case with one ellipsis: "Linking
    // project..." becomes "Linking project…".
    return State{n + QChar(0x2026), Stage::preparing, std::nullopt};
}

std::optional<CloudDeployStepTracker::State> CloudDeployStepTracker::parse(const QString& line)
{
    // Matches a clock time followed by a status: "1:05 Build running" gives "1:05" and "Build
    // running", and "1:02:03" is accepted as a time too.
    static const QRegularExpression linePattern(QStringLiteral("^(\\d{1,2}(?::\\d{2}){1,2})\\s+(.+)$"));
    const QString text = trimBlanks(removeAnsiEscapes(line));
    if (text.isEmpty()) return std::nullopt;
    const char16_t first = text.at(0).unicode();
    // The Braille Patterns block, from which spinners take their frames. Each of these characters
    // is a single UTF-16 unit, so mid(1) below removes exactly the glyph.
    if (first < 0x2800 || first > 0x28FF) return std::nullopt;
    const QString rest = trimBlanks(text.mid(1));
    if (rest.size() <= 3) return std::nullopt;
    if (linePattern.isValid()) {
        const auto m = linePattern.match(rest);
        if (m.hasMatch()) {
            auto status = buildStatus(m.captured(2));
            if (!status) return std::nullopt;
            status->elapsed = m.captured(1);
            return status;
        }
    }
    return cliStep(rest);
}

std::optional<CloudDeployStepTracker::State> CloudDeployStepTracker::feed(const QString& chunk)
{
    const QString text = m_partialLine + chunk;
    static const QRegularExpression lineEnds(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList pieces = text.split(lineEnds, Qt::SkipEmptyParts);
    const bool unfinished = !text.isEmpty() && !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r'));
    // The last piece has no line end yet, so it waits for the next chunk: "⠋ Fetch" followed by
    // "ing token" and a newline is parsed once, as a whole line.
    if (unfinished && !pieces.isEmpty()) m_partialLine = pieces.takeLast();
    else m_partialLine.clear();

    std::optional<State> last;
    for (const QString& piece : std::as_const(pieces)) {
        // The last line that parses wins; lines that do not parse leave an earlier result in
        // place.
        if (auto s = parse(piece)) last = std::move(s);
    }
    if (!last) return std::nullopt;
    State candidate = *last;
    // Relies on the numeric order of Stage. If a "fetching deployment" line arrives after
    // releasing was reached, the label changes but the stage stays at releasing instead of falling
    // back to preparing.
    candidate.stage = std::max(m_current.stage, last->stage);
    // The elapsed time is part of the comparison, so a ticking clock alone counts as a change.
    if (candidate == m_current) return std::nullopt;
    m_current = candidate;
    return m_current;
}

} // namespace zenk::cloud
