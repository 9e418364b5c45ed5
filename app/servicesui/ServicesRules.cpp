/*
 * Turns service records, log text and card row measurements into the order, wording, colours and
 * positions that the services screens show. The functions keep no state between calls beyond a
 * constant logo table, and what depends on the machine, such as free ports and installed
 * applications, comes in through function arguments. Type names lead to groups, groups to one flat
 * order, and a key press becomes a step that moves the selection through such an order. The
 * install flags become a phase first, and the phase then picks the text. Card paging is built the
 * same way, from the page size and the current card.
 */
#include "servicesui/ServicesRules.h"

#include "ui/rules/CentredScroll.h"

#include "services/optional/PortProbes.h"

#include <QHash>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace zenk::servicesui {

// The match is exact and case-sensitive, so "MySQL" would not join "Database" but form a card
// named "MySQL".
QString serviceGroupName(const QString& type)
{
    if (type == u"mysql" || type == u"mariadb" || type == u"postgresql" || type == u"mongodb")
        return QStringLiteral("Database");
    if (type == u"redis" || type == u"valkey")
        return QStringLiteral("Cache & Queue");
    if (type == u"meilisearch" || type == u"typesense")
        return QStringLiteral("Search");
    if (type == u"vortel")
        return QStringLiteral("Broadcasting");
    if (type == u"minio" || type == u"rustfs")
        return QStringLiteral("Storage");
    return type;
}

QList<ServiceGroup> groupedServices(const QList<StoredService>& stored)
{
    // QString's operator< compares UTF-16 code units, which orders these names as code
    // points do: upper case before lower case.
    QMap<QString, QList<StoredService>> groups;
    // Appending in one pass keeps stored order inside a group, while the map sorts the group
    // names.
    for (const StoredService& s : stored)
        groups[serviceGroupName(s.type.rawValue)].append(s);
    QList<ServiceGroup> out;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        out.append({it.key(), it.value()});
    return out;
}

// Flattens the groups instead of sorting again, so the flat order cannot drift from the cards.
// Stored mysql, redis, mariadb gives redis, mysql, mariadb, because "Cache & Queue" sorts before
// "Database".
QList<StoredService> servicesInDisplayOrder(const QList<StoredService>& stored)
{
    QList<StoredService> out;
    for (const ServiceGroup& g : groupedServices(stored))
        out.append(g.services);
    return out;
}

int selectionStep(int key, int modifiers)
{
    // Only these three modifiers block the step. Comparing with "no modifiers" instead would also
    // reject the keypad flag that Qt sets on arrow keys on some platforms.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return 0;
    if (key == Qt::Key_Down)
        return 1;
    if (key == Qt::Key_Up)
        return -1;
    return 0;
}

std::optional<QUuid> movedSelection(const QList<StoredService>& ordered, const std::optional<QUuid>& selected, int step)
{
    if (ordered.isEmpty())
        return std::nullopt;
    if (!selected)
        return ordered.first().id;
    const qsizetype count = ordered.size();
    for (qsizetype i = 0; i < count; ++i) {
        // The remainder of a negative number is negative in C++, so count is added before the
        // second remainder. With 3 records, Up from index 0 gives -1, then 2, the last one; Down
        // from index 2 gives 3, then 0.
        if (ordered.at(i).id == *selected)
            return ordered.at(((i + step) % count + count) % count).id;
    }
    // The selected id is no longer in the list, for example after its record was removed, so the
    // selection restarts at the top whatever the step.
    return ordered.first().id;
}

QList<ExternalAppInfo> externalAppRows(const StoredService& record, const std::function<bool(const ExternalAppInfo&)>& installed)
{
    const auto service = record.makeService();
    if (!service)
        return {};
    // An installed preferred application hides the others. If it is missing or not installed, the
    // full list is tested below.
    if (const auto preferred = service->primaryExternalApp(); preferred && installed(*preferred))
        return {*preferred};
    QList<ExternalAppInfo> out;
    for (const ExternalAppInfo& app : service->externalApps()) {
        if (installed(app))
            out.append(app);
    }
    return out;
}

QString maskedEnvironment(const QString& lines)
{
    QStringList out;
    for (const QString& line : lines.split(u'\n')) {
        // The first "=" splits the line, so a value may contain more of them. Without one the
        // index is -1 and the line passes through unchanged.
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals).toUpper();
        // An empty value stays as it is, so "APP_KEY=" still shows that nothing is set. "KEY"
        // counts only at the end of the name: "APP_KEY=abc" is hidden, "KEYBOARD=us" is not.
        const bool secret = equals > 0 && equals + 1 < line.size()
                            && (key.contains(QLatin1String("PASSWORD")) || key.contains(QLatin1String("SECRET"))
                                || key.endsWith(QLatin1String("KEY")) || key.endsWith(QLatin1String("KEY_ID")));
        // The mask has a fixed length, so it does not reveal how long the value is.
        out.append(secret ? line.left(equals + 1) + QStringLiteral("••••••••") : line);
    }
    return out.join(u'\n');
}

QString logTail(const QString& logs, int count)
{
    const QStringList lines = logs.split(u'\n');
    // The lower bound of 0 returns the whole text when it has fewer lines than count. A final "\n"
    // yields an empty last piece that counts as a line, so 20 then means 19 lines of text.
    return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(u'\n');
}

// Read with fromLatin1, so the text must stay within plain ASCII to show correctly.
const char* const kClonePortMessage = "Could not find an available port for the cloned service.";

std::expected<quint16, QString> clonePort(const QString& port,
                                          const std::function<std::optional<quint16>(quint16 start, int count)>& findFree)
{
    const auto own = parseServicePort(port);
    // Port 65535 has no successor: adding 1 would wrap to 0 in quint16.
    if (!own || *own == 65535)
        return std::unexpected(QString::fromLatin1(kClonePortMessage));
    // For port 3306 the search starts at 3307 with a count of 100. The result goes through the
    // same parser as the record's own port, so a number that is not a service port ends in the
    // same error.
    const auto found = findFree(quint16(*own + 1), 100);
    if (!found || !parseServicePort(QString::number(*found)))
        return std::unexpected(QString::fromLatin1(kClonePortMessage));
    return *found;
}

QString portDigits(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            out.append(c);
    }
    return out;
}

// The suggestion flag wins over the comparison with the default port, and a port that is neither
// suggested nor default gets no hint.
QString portHint(bool isPortSuggested, const QString& port, const QString& defaultPort)
{
    if (isPortSuggested)
        return QStringLiteral("Suggested · Default port in use");
    if (port.isEmpty())
        return {};
    if (port == defaultPort)
        return QStringLiteral("Default port");
    return {};
}

// The order of the tests decides when several flags are set: initialized beats installing, which
// beats initializing. While installing, a progress of 0.99 is still downloading and 1 means
// extracting.
SheetPhase sheetPhase(bool installing, bool initializing, bool initialized, double downloadProgress)
{
    if (initialized)
        return SheetPhase::done;
    if (installing)
        return downloadProgress < 1 ? SheetPhase::downloading : SheetPhase::extracting;
    if (initializing)
        return SheetPhase::initialising;
    return SheetPhase::editing;
}

QString sheetPhaseName(SheetPhase phase)
{
    switch (phase) {
    case SheetPhase::editing: return QStringLiteral("editing");
    case SheetPhase::downloading: return QStringLiteral("downloading");
    case SheetPhase::extracting: return QStringLiteral("extracting");
    case SheetPhase::initialising: return QStringLiteral("initialising");
    case SheetPhase::done: return QStringLiteral("done");
    }
    return {};
}

QString sheetProgressText(SheetPhase phase)
{
    switch (phase) {
    case SheetPhase::downloading: return QStringLiteral("Downloading service");
    case SheetPhase::extracting: return QStringLiteral("Extracting service – this may take a while");
    case SheetPhase::initialising: return QStringLiteral("Initializing server");
    case SheetPhase::editing:
    case SheetPhase::done: break;
    }
    return {};
}

// Running is tested first, so a running service can be stopped even during an update; only "Start"
// is held back.
RunButton runButton(bool running, bool updating)
{
    if (running)
        return {QStringLiteral("Stop"), true};
    return {QStringLiteral("Start"), !updating};
}

bool addServiceEnabled(bool installing, bool initializing, const QString& selectedType, const QString& name, const QString& port)
{
    return !installing && !initializing && !selectedType.isEmpty() && !name.isEmpty() && !port.isEmpty();
}

bool offersHttps(const QString& type)
{
    return type == u"vortel" || type == u"minio" || type == u"rustfs";
}

// Entries are dereferenced without a test, so the list must not hold null pointers. The first
// entry of a type wins, which makes the list's order decide which version represents it.
QList<AvailableServicePtr> oneEntryPerType(const QList<AvailableServicePtr>& entries)
{
    QList<AvailableServicePtr> out;
    QStringList seen;
    for (const AvailableServicePtr& e : entries) {
        if (seen.contains(e->type))
            continue;
        seen.append(e->type);
        out.append(e);
    }
    return out;
}

QList<AvailableServicePtr> versionsOfType(const QList<AvailableServicePtr>& entries, const QString& type)
{
    QList<AvailableServicePtr> out;
    for (const AvailableServicePtr& e : entries) {
        if (e->type == type)
            out.append(e);
    }
    return out;
}

ServiceLogo serviceLogo(const QString& type)
{
    // Two logos are drawn smaller so that their weight matches the others'.
    static const QHash<QString, ServiceLogo> table{
        {QStringLiteral("mysql"), {QStringLiteral("MySQLLogo"), 1}},
        {QStringLiteral("mariadb"), {QStringLiteral("MariaDBLogo"), 1}},
        {QStringLiteral("postgresql"), {QStringLiteral("PostgreSQLLogo"), 1}},
        {QStringLiteral("mongodb"), {QStringLiteral("MongoDBLogo"), 1}},
        {QStringLiteral("redis"), {QStringLiteral("RedisLogo"), 1}},
        {QStringLiteral("valkey"), {QStringLiteral("ValkeyLogo"), 1}},
        {QStringLiteral("vortel"), {QStringLiteral("VortelLogo"), 0.8}},
        {QStringLiteral("meilisearch"), {QStringLiteral("MeilisearchLogo"), 1}},
        {QStringLiteral("typesense"), {QStringLiteral("TypesenseLogo"), 1}},
        {QStringLiteral("minio"), {QStringLiteral("MinIOLogo"), 1}},
        {QStringLiteral("rustfs"), {QStringLiteral("RustFSLogo"), 0.85}},
    };
    // The third value marks the fallback as generic; the table entries leave it false.
    return table.value(type, ServiceLogo{QStringLiteral("shippingbox"), 1, true});
}

namespace cards {

// At rest the strip starts at the margin, 20. The one point of tolerance keeps rounding from
// showing a fade: 19 is not cut, 18.5 is.
bool leadingEdgeCut(double stripMinX) { return stripMinX < margin - 1; }

bool trailingEdgeCut(double stripMaxX, double viewportWidth) { return viewportWidth - margin + 1 < stripMaxX; }

// A width of 320 gives 0.1. Below 64 the share stays at 0.5, so two fades never overlap, and a
// width of 0, before layout, avoids the division.
double edgeFade(double viewportWidth) { return viewportWidth > 0 ? std::min(32 / viewportWidth, 0.5) : 0; }

// The last card needs no gap after it, so one gap is added back before dividing. A width of 426
// gives (426 - 40 + 10) / 132 = 3 cards; a view too narrow for one card still pages by 1.
int pageSize(double viewportWidth) { return std::max(1, int((viewportWidth - 2 * margin + gap) / pitch)); }

// Scrolling moves the strip's start to the left: at 20 the index is 0, at -244 it is 264 / 132 =
// 2. A strip pulled to the right past its rest position gives a negative value, raised to 0.
int currentIndex(double stripMinX) { return std::max(0, int(std::round((margin - stripMinX) / pitch))); }

int pageTarget(double stripMinX, double viewportWidth, int cardCount, bool forward)
{
    // Besides reporting that there is no card, this keeps the clamp below valid, since its upper
    // bound would otherwise be -1, under the lower one.
    if (cardCount <= 0)
        return -1;
    const int n = pageSize(viewportWidth);
    const int k = currentIndex(stripMinX);
    // From card 2 with 3 per page and 5 cards, forward gives 5, held to 4, and back gives -1, held
    // to 0.
    return std::clamp(forward ? k + n : k - n, 0, cardCount - 1);
}

} // namespace cards

QString trimmedFilter(const QString& query)
{
    // A tab is a control character rather than a space separator, so it is named separately. Line
    // breaks are control characters too and therefore stay.
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = query.size();
    while (from < to && blank(query.at(from)))
        ++from;
    while (to > from && blank(query.at(to - 1)))
        --to;
    return query.mid(from, to - from);
}

FilteredLog filterLogLines(const QString& text, const QString& filter)
{
    FilteredLog out;
    QStringList kept;
    for (const QString& line : text.split(u'\n')) {
        // An empty filter is contained in every line, so it keeps the whole text; an empty text
        // then counts as one line.
        if (line.contains(filter, Qt::CaseInsensitive))
            kept.append(line);
    }
    out.text = kept.join(u'\n');
    out.count = int(kept.size());
    return out;
}

// An append needs the new text to begin with exactly what is shown: "a\nb" to "a\nb\nc" qualifies,
// but a log that lost its first lines does not. A highlight on either side, or nothing shown yet,
// also means a rewrite.
bool appendsTail(const QString& shownText, const QString& shownHighlight, const QString& newText, const QString& newHighlight)
{
    return newText != shownText && newHighlight.isEmpty() && shownHighlight.isEmpty() && !shownText.isEmpty()
           && shownText.toUtf8().size() < newText.toUtf8().size() && newText.startsWith(shownText);
}

QString matchCountText(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" line") : QStringLiteral(" lines"));
}

QString emptyLogMessage(const QString& query)
{
    if (!query.isEmpty())
        return QStringLiteral("No lines match “") + query + QStringLiteral("”.");
    return QStringLiteral("No log output yet.");
}

QString exportFileName(const QString& exportName, const QDateTime& now)
{
    QString base = exportName;
    // A "/" would be read as a folder separator, so "web/app" becomes "web-app". The time is
    // written without colons, which Windows file names do not allow.
    base.replace(u'/', u'-');
    return base + u'-' + now.toString(QStringLiteral("yyyy-MM-dd'T'HHmmss")) + QStringLiteral(".log");
}

bool popoverScrolls(int rowCount) { return rowCount >= 8; }

QString popoverDetailLine(const StoredService& record)
{
    return u'v' + record.version + QStringLiteral(" · Port ") + record.port;
}

namespace cards {

namespace {
QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }
// The colour is taken by value, so the caller's accent keeps its own alpha.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}
} // namespace

// Selection shows through the tint, the edge colour and the edge width; hovering changes only the
// base gradient, and in the light look only its bottom colour. An unselected card keeps the accent
// in its tint at alpha 0 rather than using another colour.
CardLook cardLook(bool dark, bool selected, bool hovered, bool pressed, const QColor& accent)
{
    CardLook look;
    if (dark) {
        look.baseTop = white(hovered ? 0.13 : 0.10);
        look.baseBottom = white(hovered ? 0.07 : 0.04);
        look.tintTop = withAlpha(accent, selected ? 0.28 : 0);
        look.tintBottom = withAlpha(accent, selected ? 0.12 : 0);
        look.highlight = white(0.12);
        look.edge = selected ? accent : white(0.10);
    } else {
        look.baseTop = white(0.95);
        look.baseBottom = white(hovered ? 0.80 : 0.50);
        look.tintTop = withAlpha(accent, selected ? 0.10 : 0);
        look.tintBottom = withAlpha(accent, selected ? 0.02 : 0);
        look.highlight = white(0.90);
        look.edge = selected ? accent : black(0.09);
    }
    look.edgeWidth = selected ? 1.5 : 0.5;
    look.scale = pressed ? 0.97 : 1;
    return look;
}

PillLook pillLook(bool dark)
{
    if (dark)
        return {white(0.07), white(0.20), black(0.25)};
    return {black(0.06), white(1), black(0.08)};
}

} // namespace cards

bool popoverRowHasMenu(const StoredService& record) { return !record.connectionURL().isEmpty(); }

double listScrollTarget(double rowCentre, double viewHeight, double contentHeight)
{
    return centredScrollOffset(rowCentre, 0, viewHeight, contentHeight);
}

} // namespace zenk::servicesui
