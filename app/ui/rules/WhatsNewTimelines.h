#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace zenk::whatsnew {

// The animated pictures of the what's-new windows are pure functions of time: the views
// draw what these return for the clock's current second. Times are seconds; "clock" values
// count from 2001-01-01 00:00 UTC, "elapsed" values from a mock's own start.

// Seconds from the Unix epoch to the clock's origin.
inline constexpr double clockOriginUnixSeconds = 978307200.0;

// --- shared helpers ---
// x² (3 − 2x) with x clamped to 0..1 (not a number counts as 0).
double smoothstep(double x);
// 1 + 0.1 · sin(−π h) for 0 < h < 1, else 1: a press that dips to 0.9 at h = 0.5.
double press(double h);

// --- prompt composer: the typed placeholder ---
struct TypedPlaceholder {
    QString ending;
    bool caretVisible = true;
};
QStringList promptEndings();
// 16.6 s for the three endings; computed once.
double promptCycleLength();
// Takes a clock value.
TypedPlaceholder typedPlaceholder(double clock);

// --- cloud and services ---
// 0..7, eight 45-degree steps a second.
int cloudSpinnerStep(double clock);
// The block cursor of the last log line: on for half a second, off for half a second.
bool cloudCursorVisible(double clock);
// SQLite, MySQL, PostgreSQL, changing every 1.6 s.
QString servicesDatabaseValue(double clock);

// --- terminal ---
QString terminalCommand();
QStringList terminalSetupSteps();
QStringList terminalSpinnerFrames();
QString terminalFinalLine();
// 0.9 + 1.26 + 0.4: when the output begins.
double terminalOutputStart();
struct TerminalScene {
    int typedCharacters = 0;      // of the command
    bool caretVisible = true;     // the caret after the command
    bool output = false;          // the output phase has begun (the caret is then off)
    int finishedSteps = 0;        // check-marked step lines, 0..6
    bool finalLine = false;       // the green "ready" line
    int runningStep = -1;         // the step with a spinner, −1 when none
    int spinnerFrame = 0;         // index into terminalSpinnerFrames()
};
// Takes the elapsed time since the terminal's start.
TerminalScene terminalScene(double elapsed);

// --- cursor, edit badge, dictation ---
// The pointer's outline drawn into a rectangle of `size` (grid 12.5 × 20.5 scaled).
QList<QPointF> cursorOutline(const QSizeF& size);
struct EditBadgeFrame {
    QPointF pointerOffset;  // from the bottom-right corner
    double badgeScale = 1;
};
// Takes the elapsed time since the mock's start; it plays once.
EditBadgeFrame editBadgeFrame(double elapsed);
inline constexpr int dictationBarCount = 14;
// Height of bar `index` (0..13) at a clock value; never below 4.
double dictationBarHeight(int index, double clock);

// --- dev command panel ---
QStringList viteLines();
// 0..3, advancing every 1.8 s of the clock (also for a clock before the origin).
int viteLineIndex(double clock);

// --- Studio site mock ---
inline constexpr double studioLoopLength = 7.87;
QString studioReplyText();
// Elapsed seconds wrapped into the loop: 0 ≤ t < 7.87.
double studioLoopTime(double elapsed);
// How far the window has turned into Studio, 0..1.
double studioProgress(double t);
QString typedReply(double t);
// The pricing section's progress: p · smoothstep((t − 4.636) · 2).
double pricingProgress(double t);
// Plan card k's own progress from the pricing progress x.
double planCardProgress(int k, double x);
struct StudioSiteFrame {
    double t = 0;
    double p = 0;
    QString reply;
    double x = 0;
    bool replyTyping = false;     // the dots show while the reply is empty and Studio is open
    QPointF pointerOffset;        // from the content area's bottom-right corner
    double pointerOpacity = 0;
    double badgeScale = 1;
    double chatWidth = 0;         // 176 · p
    bool pricingShown = false;    // x > 0.01
    double cards[3] = {0, 0, 0};
};
// Takes the elapsed time since the mock's start.
StudioSiteFrame studioSiteFrame(double elapsed);
// The opacity of typing dot n (0..2) at loop time t.
double typingDotOpacity(int n, double t);

} // namespace zenk::whatsnew
