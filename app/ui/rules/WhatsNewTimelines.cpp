/*
 * Computes the state of several looping or one-shot animations from a time value alone, so any
 * moment can be drawn without having drawn the earlier ones. Phase changes are mostly decided in
 * whole microseconds by shared division and remainder helpers, while smooth motion uses a clamped
 * easing curve and a press curve in floating point. The only things kept between calls are
 * constants computed on first use. Composite frames first fix their time and then derive the other
 * values from it.
 */
#include "ui/rules/WhatsNewTimelines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zenk::whatsnew {

namespace {

using Micros = long long;

// Phase boundaries are counted in whole microseconds, so a moment given exactly on a
// boundary (1.75 s, the end of the first ending's typing) falls on the side the timeline
// says and not on the other through a rounding of binary fractions.
Micros micros(double seconds)
{
    // llround gives no meaningful result for infinity or NaN, so these count as the origin.
    if (!std::isfinite(seconds))
        return 0;
    return std::llround(seconds * 1e6);
}

// Division rounded down and a remainder that is never negative, for clocks before the
// origin.
Micros floorDiv(Micros a, Micros b)
{
    // C++ division rounds towards zero, so -1 / 500000 would be 0. Correcting it to -1 keeps the
    // interval just before the origin as long as the others.
    Micros q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

Micros positiveMod(Micros a, Micros b)
{
    // `b` has to be positive. For example -1 modulo 8 becomes 7, which can be used as an index.
    const Micros r = a % b;
    return r < 0 ? r + b : r;
}

bool evenHalfSecond(Micros t)
{
    return floorDiv(t, 500000) % 2 == 0;
}

constexpr Micros typePerCharacter = 70000;
constexpr Micros holdTime = 1800000;
constexpr Micros erasePerCharacter = 25000;
constexpr Micros pauseTime = 1200000;

Micros promptCycleMicros()
{
    // The sum repeats the four phases that typedPlaceholder walks through, so a phase added in one
    // must be added in the other.
    static const Micros cycle = [] {
        Micros total = 0;
        for (const QString& ending : promptEndings())
            total += ending.size() * (typePerCharacter + erasePerCharacter) + holdTime + pauseTime;
        return total;
    }();
    return cycle;
}

} // namespace

double smoothstep(double x)
{
    // Clamping lets callers pass times from before or after a movement and get its resting state.
    // The curve is flat at both ends, so movements start and stop softly.
    if (std::isnan(x) || x < 0)
        x = 0;
    x = std::min(x, 1.0);
    return x * x * (3 - 2 * x);
}

double press(double h)
{
    if (h > 0 && h < 1)
        return 1 + 0.1 * std::sin(-std::numbers::pi * h);
    return 1;
}

// --- prompt ---

QStringList promptEndings()
{
    return {QStringLiteral(" tracks my daily workouts"), QStringLiteral(" manages my freelance invoices"),
            QStringLiteral(" plans meals for the week")};
}

double promptCycleLength()
{
    return double(promptCycleMicros()) / 1e6;
}

TypedPlaceholder typedPlaceholder(double clock)
{
    // Each phase below subtracts its length, leaving `t` relative to the next. At 4 s, typing
    // takes 1.75 and holding 1.8, leaving 0.45 s of erasing: 18 of the 25 characters are gone and
    // " tracks" remains.
    Micros t = positiveMod(micros(clock), promptCycleMicros());
    for (const QString& ending : promptEndings()) {
        const Micros n = ending.size();
        // Shows at most n - 1 characters; the complete ending first appears when the hold begins.
        if (t < n * typePerCharacter)
            return {ending.left(t / typePerCharacter), true};
        t -= n * typePerCharacter;
        // The blink is counted from the start of the hold, so the caret always begins it visible.
        if (t < holdTime)
            return {ending, evenHalfSecond(t)};
        t -= holdTime;
        if (t < n * erasePerCharacter)
            return {ending.left(n - t / erasePerCharacter), true};
        t -= n * erasePerCharacter;
        if (t < pauseTime)
            return {QString(), evenHalfSecond(t)};
        t -= pauseTime;
    }
    return {QString(), true};
}

// --- cloud and services ---

int cloudSpinnerStep(double clock)
{
    // Wraps after one second: step 8 at 1.0 s is 0 again, and 0.1 s before the origin gives 7.
    return int(positiveMod(floorDiv(micros(clock), 125000), 8));
}

bool cloudCursorVisible(double clock)
{
    return evenHalfSecond(micros(clock));
}

QString servicesDatabaseValue(double clock)
{
    static const std::array<QString, 3> values{QStringLiteral("SQLite"), QStringLiteral("MySQL"),
                                               QStringLiteral("PostgreSQL")};
    // The non-negative remainder matters here: a negative one converted to size_t would make at()
    // throw.
    return values.at(size_t(positiveMod(floorDiv(micros(clock), 1600000), 3)));
}

// --- terminal ---

QString terminalCommand()
{
    return QStringLiteral("zenk workspace");
}

QStringList terminalSetupSteps()
{
    return {QStringLiteral("Creating Workspace"), QStringLiteral("Cloning Directory"), QStringLiteral("Changing Branch"),
            QStringLiteral("Securing Site"),      QStringLiteral("Isolating to PHP 8.4"), QStringLiteral("Updating .env")};
}

QStringList terminalSpinnerFrames()
{
    return {QStringLiteral("⠋"), QStringLiteral("⠙"), QStringLiteral("⠹"), QStringLiteral("⠸"), QStringLiteral("⠼"),
            QStringLiteral("⠴"), QStringLiteral("⠦"), QStringLiteral("⠧"), QStringLiteral("⠇"), QStringLiteral("⠏")};
}

QString terminalFinalLine()
{
    return QStringLiteral("Workspace [bubbly-goose] is ready at [https://bubbly-goose.my-site.test].");
}

namespace {
constexpr Micros typingStart = 900000;
constexpr Micros perCommandCharacter = 90000;
constexpr Micros afterTyping = 400000;
constexpr Micros perSetupStep = 550000;

Micros terminalOutputMicros()
{
    // Derived from the command's length, so another command moves the start of the output with it.
    static const Micros start = typingStart + terminalCommand().size() * perCommandCharacter + afterTyping;
    return start;
}
} // namespace

double terminalOutputStart()
{
    return double(terminalOutputMicros()) / 1e6;
}

TerminalScene terminalScene(double elapsed)
{
    const Micros e = micros(elapsed);
    const Micros outputStart = terminalOutputMicros();
    const int commandLength = int(terminalCommand().size());
    TerminalScene scene;
    if (e < outputStart) {
        if (e < typingStart) {
            scene.typedCharacters = 0;
            scene.caretVisible = evenHalfSecond(e);
        } else {
            // At 1.5 s this gives 6 characters. The limit holds the full command during the 0.4 s
            // wait between typing and output.
            scene.typedCharacters = int(std::min<Micros>(commandLength, (e - typingStart) / perCommandCharacter));
            scene.caretVisible = true;
        }
        return scene;
    }
    const Micros sinceOutput = e - outputStart;
    // Completed intervals of 0.55 s, which is also the index of the step now running. At 4 s, 1.44
    // s after the output began, two steps are finished and step 2 runs.
    const int done = int(sinceOutput / perSetupStep);
    const int stepCount = int(terminalSetupSteps().size());
    scene.typedCharacters = commandLength;
    scene.caretVisible = false;
    scene.output = true;
    scene.finishedSteps = std::min(done, stepCount);
    if (done >= stepCount) {
        scene.finalLine = true;
    } else {
        scene.runningStep = done;
        // Multiplying before dividing gives 12 frames a second without a rounded frame length;
        // 1.44 s gives 17, so frame 7.
        scene.spinnerFrame = int((sinceOutput * 12 / 1000000) % terminalSpinnerFrames().size());
    }
    return scene;
}

// --- cursor, edit badge, dictation ---

QList<QPointF> cursorOutline(const QSizeF& size)
{
    static const std::array<QPointF, 7> grid{QPointF(0, 0),   QPointF(0, 17),     QPointF(4, 13.5),  QPointF(7.5, 20.5),
                                             QPointF(10.5, 19), QPointF(7, 12.5), QPointF(12.5, 12.5)};
    // 12.5 and 20.5 are the largest grid coordinates, so the outline exactly fills the given size
    // with its tip at the origin.
    const double sx = size.width() / 12.5;
    const double sy = size.height() / 20.5;
    QList<QPointF> points;
    points.reserve(qsizetype(grid.size()));
    for (const QPointF& point : grid)
        points << QPointF(point.x() * sx, point.y() * sy);
    return points;
}

EditBadgeFrame editBadgeFrame(double elapsed)
{
    // The pointer travels from (-150, -90) to (-58, -8) between 0.7 and 1.8 s. The press follows
    // from 1.95 to 2.3 s, once it rests.
    const double u = smoothstep((elapsed - 0.7) / 1.1);
    return {QPointF(92 * u - 150, 82 * u - 90), press((elapsed - 1.95) / 0.35)};
}

double dictationBarHeight(int index, double clock)
{
    static constexpr std::array<double, dictationBarCount> heights{7, 13, 9, 18, 24, 15, 28, 20, 12, 22, 16, 9, 14, 7};
    const double h = heights.at(size_t(std::clamp(index, 0, dictationBarCount - 1)));
    // The phase shift makes neighbouring bars rise at different moments.
    const double phi = 0.9 * index;
    const double T = std::isfinite(clock) ? clock : 0;
    // The level stays within 0.25 and 1.25, so short bars can fall below the minimum: 7 · 0.25 is
    // 1.75 and is raised to 4.
    const double level = 0.75 + 0.35 * std::sin(phi + 3.4 * T) + 0.15 * std::sin(5.9 * T + 1.7 * phi);
    return std::max(h * level, 4.0);
}

// --- dev command panel ---

QStringList viteLines()
{
    return {QStringLiteral("SSR welcome 30ms"), QStringLiteral("page reload /resources/css/app.css"),
            QStringLiteral("SSR dashboard 22ms"), QStringLiteral("hmr update /resources/js/app.js")};
}

int viteLineIndex(double clock)
{
    // The 4 must match the number of entries in viteLines.
    return int(positiveMod(floorDiv(micros(clock), 1800000), 4));
}

// --- Studio site mock ---

QString studioReplyText()
{
    return QStringLiteral("I'll add a pricing section to the welcome page.");
}

namespace {
// The same length as studioLoopLength in seconds; both have to change together.
constexpr Micros loopMicros = 7870000;
constexpr Micros replyStart = 3120000;
constexpr Micros perReplyCharacter = 28000;
} // namespace

double studioLoopTime(double elapsed)
{
    return double(positiveMod(micros(elapsed), loopMicros)) / 1e6;
}

double studioProgress(double t)
{
    if (t < 2.32)
        return 0;
    if (t < 2.87)
        return smoothstep((t - 2.32) / 0.55);
    if (t < 7.37)
        return 1;
    // Closes over the last half second and reaches 0 at 7.87, where the loop starts again at 0.
    return 1 - smoothstep((t - 7.37) * 2);
}

QString typedReply(double t)
{
    const Micros us = micros(t);
    if (us <= replyStart)
        return {};
    // The first character appears at 3.148 s and the last at 4.436 s; after that left() returns
    // the whole reply.
    return studioReplyText().left((us - replyStart) / perReplyCharacter);
}

double pricingProgress(double t)
{
    // The reply's own length decides when the pricing section follows it.
    static const double start = 3.12 + studioReplyText().size() * 0.028 + 0.2;
    // The start repeats the values of replyStart and perReplyCharacter in seconds. Multiplying by
    // the window's progress folds the section away as Studio closes.
    return studioProgress(t) * smoothstep((t - start) * 2);
}

double planCardProgress(int k, double x)
{
    // Cards start 0.22 apart and overlap; the third runs from 0.44 to 0.89, so all are done before
    // x reaches 1.
    return smoothstep((x - 0.22 * k) / 0.45);
}

double typingDotOpacity(int n, double t)
{
    // Swings between 0.35 and 1, with each dot offset in phase from the one before.
    return 0.35 + 0.65 * (0.5 + 0.5 * std::sin(std::numbers::pi * (3.2 * t + 0.55 * n)));
}

StudioSiteFrame studioSiteFrame(double elapsed)
{
    StudioSiteFrame frame;
    frame.t = studioLoopTime(elapsed);
    const double t = frame.t;
    frame.p = studioProgress(t);
    frame.reply = typedReply(t);
    frame.x = pricingProgress(t);
    // Depends on the reply alone, so it is also true before Studio opens, while chatWidth is still
    // 0.
    frame.replyTyping = frame.reply.isEmpty();
    // The pointer arrives at 1.6 s, presses from 1.72 to 2.04 s, and the window starts turning at
    // 2.32 s.
    const double v = smoothstep((t - 0.55) / 1.05);
    frame.pointerOffset = QPointF(174 * v - 210, 132 * v - 150);
    frame.pointerOpacity = t < 0.12 ? t / 0.12 : 1 - frame.p;
    frame.badgeScale = press((t - 1.72) / 0.32);
    frame.chatWidth = 176 * frame.p;
    frame.pricingShown = frame.x > 0.01;
    for (int k = 0; k < 3; ++k)
        frame.cards[k] = planCardProgress(k, frame.x);
    return frame;
}

} // namespace zenk::whatsnew
