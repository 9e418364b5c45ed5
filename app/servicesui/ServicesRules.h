#pragma once

#include "services/optional/AvailableService.h"
#include "services/optional/ExtraService.h"
#include "services/optional/StoredService.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

// The rules of the services screens, as plain functions over records, so every order,
// text and threshold is tested without a window.
namespace zenk::servicesui {

// --- list and page ---

// The card a service type is listed in; an unknown type forms a card of its own name.
QString serviceGroupName(const QString& type);

struct ServiceGroup {
    QString name;
    QList<StoredService> services;
};
// Groups by name in code-point order (capitalised names before lower-case ones), each
// with its records in stored order.
QList<ServiceGroup> groupedServices(const QList<StoredService>& stored);
QList<StoredService> servicesInDisplayOrder(const QList<StoredService>& stored);

// The arrow keys' step for a key press: +1 for Down, -1 for Up, 0 for every other key
// and for any press with Control, Alt or Meta held (Shift does not matter).
int selectionStep(int key, int modifiers);
// The selection after a step: the first record when nothing (or an unknown id) is
// selected, otherwise the neighbour, wrapping at both ends; none when the list is empty.
std::optional<QUuid> movedSelection(const QList<StoredService>& ordered, const std::optional<QUuid>& selected, int step);

// A row's run button: "Stop" while the service runs, else "Start", which waits while the
// service is being updated.
struct RunButton {
    QString title;
    bool enabled = false;
};
RunButton runButton(bool running, bool updating);

// --- detail ---

// The applications offered to open a record: the service's preferred application alone
// when it is installed, else its installed applications in order; none for a type
// without a service class.
QList<ExternalAppInfo> externalAppRows(const StoredService& record, const std::function<bool(const ExternalAppInfo&)>& installed);
// The .env lines as the panel shows them: the value of every password, secret or key
// line is hidden (the copy button copies the real lines).
QString maskedEnvironment(const QString& lines);
// The last `count` lines of a service's output (split at "\n").
QString logTail(const QString& logs, int count = 20);

// --- controls ---

enum class StatusDot { active, inactive };
// A record's clone port: the first free port above its own. An error (the alert's
// informative text) when its port is not a service port, is the last one, or no port of
// the next 100 is free. `findFree` is findAvailablePort's shape.
std::expected<quint16, QString> clonePort(const QString& port,
                                          const std::function<std::optional<quint16>(quint16 start, int count)>& findFree);
extern const char* const kClonePortMessage;

// --- sheets ---

// The characters "0" to "9" of a text, in order.
QString portDigits(const QString& text);
// "Suggested · Default port in use", "Default port" or "".
QString portHint(bool isPortSuggested, const QString& port, const QString& defaultPort);

enum class SheetPhase { editing, downloading, extracting, initialising, done };
SheetPhase sheetPhase(bool installing, bool initializing, bool initialized, double downloadProgress);
QString sheetPhaseName(SheetPhase phase);
// The progress area's text ("" in the editing and done phases).
QString sheetProgressText(SheetPhase phase);
bool addServiceEnabled(bool installing, bool initializing, const QString& selectedType, const QString& name, const QString& port);
// The types served over HTTPS through a proxy site.
bool offersHttps(const QString& type);
// One catalogue entry per type, the first of each, in the list's order.
QList<AvailableServicePtr> oneEntryPerType(const QList<AvailableServicePtr>& entries);
QList<AvailableServicePtr> versionsOfType(const QList<AvailableServicePtr>& entries, const QString& type);

// --- service logos ---

struct ServiceLogo {
    QString symbol;     // a symbol of the icon table
    double scale = 1;   // of the size fitted into the logo's frame
    bool generic = false; // the type has no logo: a package stands in, smaller and dimmed
    bool operator==(const ServiceLogo&) const = default;
};
// The logo of a catalogue service type (exact, case-sensitive): its named image and
// scale, or the "shippingbox" symbol for a type without one.
ServiceLogo serviceLogo(const QString& type);

// --- catalogue card row (widths in points) ---

namespace cards {
constexpr double width = 122;
constexpr double gap = 10;
constexpr double pitch = width + gap;
constexpr double margin = 20;
// Cut edges from the strip's frame (F) in the row and the row's width (W).
bool leadingEdgeCut(double stripMinX);
bool trailingEdgeCut(double stripMaxX, double viewportWidth);
// The share of the width over which a cut edge fades (32 points, at most half).
double edgeFade(double viewportWidth);
// Cards per page, at least 1.
int pageSize(double viewportWidth);
// The card at the leading edge.
int currentIndex(double stripMinX);

// How a card is drawn: its base gradient, the accent tint over it while selected, the
// highlight along its top edge, its edge, and its scale (pressed cards shrink a little).
struct CardLook {
    QColor baseTop, baseBottom;
    QColor tintTop, tintBottom; // clear while not selected
    QColor highlight;
    QColor edge;
    double edgeWidth = 0.5;
    double scale = 1;
    bool operator==(const CardLook&) const = default;
};
CardLook cardLook(bool dark, bool selected, bool hovered, bool pressed, const QColor& accent);

// The category pills: the track behind them and the chosen pill's highlight.
struct PillLook {
    QColor track;
    QColor highlight;
    QColor highlightBorder;
    bool operator==(const PillLook&) const = default;
};
PillLook pillLook(bool dark);
// The card a page forward or back brings to the leading edge; -1 when there is none.
int pageTarget(double stripMinX, double viewportWidth, int cardCount, bool forward);
} // namespace cards

// --- log view ---

// The filter as applied: spaces and tabs trimmed from both ends, line breaks kept.
QString trimmedFilter(const QString& query);
struct FilteredLog {
    QString text;
    int count = 0;
};
// The lines (split at "\n", empty ones kept) that contain `filter` in any case.
FilteredLog filterLogLines(const QString& text, const QString& filter);
// Whether a shown text can take the new one as an appended tail instead of a rewrite.
bool appendsTail(const QString& shownText, const QString& shownHighlight, const QString& newText, const QString& newHighlight);
QString matchCountText(int count);
QString emptyLogMessage(const QString& query);
QString exportFileName(const QString& exportName, const QDateTime& now);

// --- popover and tray ---

// A list of this many rows scrolls (in a 308-point view).
bool popoverScrolls(int rowCount);
QString popoverDetailLine(const StoredService& record);
// Whether a popover row has a menu (a right click opens it): its one entry copies the
// connection URL, so a type without one has none.
bool popoverRowHasMenu(const StoredService& record);

// The list's scroll position that brings a row's middle (`rowCentre`, in the list's
// content) to the middle of a view of `viewHeight`, as far as the content allows.
double listScrollTarget(double rowCentre, double viewHeight, double contentHeight);

} // namespace zenk::servicesui
