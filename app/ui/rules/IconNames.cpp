/*
 * Turns symbol names into themed icons, and into images or icons filled with a given colour. A
 * constant table is converted once into a list and once into a hash, and each lookup goes through
 * that hash: symbol to base name, base name to symbolic name, symbolic name to the icon theme. The
 * theme setup changes Qt's process-wide icon settings, so it has to run before icons are
 * requested. An unknown symbol gives an empty name, which the later steps pass on as a null icon
 * or image.
 */
#include "IconNames.h"

#include <QDir>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

namespace zenk::iconnames {

namespace {

// Symbol → icon name. Names starting "zenk-" are our own drawings; every other name is
// from the freedesktop icon naming specification or a name Adwaita ships. The named
// images of the application (a settings pane's "GeneralIcon", a service type's
// "MySQLLogo") are symbols too, so a view draws them like any other and the desktop's
// theme serves the ones it has a meaning for.
constexpr const char* kTable[][2] = {
    // The settings panes' images.
    {"GeneralIcon", "emblem-system"},
    {"LantaroIcon", "preferences-system-sharing"},
    {"PHPIcon", "zenk-php"},
    {"ShortcutsIcon", "preferences-desktop-keyboard-shortcuts"},
    // The service catalogue's logos: simple drawings of our own, one per service type.
    {"MariaDBLogo", "zenk-logo-mariadb"},
    {"MeilisearchLogo", "zenk-logo-meilisearch"},
    {"MinIOLogo", "zenk-logo-minio"},
    {"MongoDBLogo", "zenk-logo-mongodb"},
    {"MySQLLogo", "zenk-logo-mysql"},
    {"PostgreSQLLogo", "zenk-logo-postgresql"},
    {"RedisLogo", "zenk-logo-redis"},
    {"RustFSLogo", "zenk-logo-rustfs"},
    {"TypesenseLogo", "zenk-logo-typesense"},
    {"ValkeyLogo", "zenk-logo-valkey"},
    {"VortelLogo", "zenk-logo-vortel"},
    // The symbols.
    {"arrow.clockwise", "view-refresh"},
    {"arrow.clockwise.circle.fill", "view-refresh"},
    {"arrow.right.circle.fill", "go-next"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing"},
    {"arrow.triangle.branch", "zenk-branch"},
    {"arrow.up.circle.fill", "go-up"},
    {"arrow.up.forward", "zenk-open-external"},
    {"arrow.up.right.square", "zenk-open-external"},
    {"antenna.radiowaves.left.and.right", "network-wireless"},
    {"antenna.radiowaves.left.and.right.slash", "network-wireless-offline"},
    {"bolt.fill", "zenk-bolt"},
    {"checkmark", "object-select"},
    {"checkmark.circle", "emblem-ok"},
    {"checkmark.circle.fill", "emblem-ok"},
    {"chevron.backward", "go-previous"},
    {"chevron.left", "go-previous"},
    {"chevron.right", "go-next"},
    {"chevron.down", "go-down"},
    {"chevron.up.chevron.down", "zenk-chevron-up-down"},
    {"circle.inset.filled", "media-record"},
    {"clock", "preferences-system-time"},
    {"command", "input-keyboard"},
    {"command.square", "input-keyboard"},
    {"cpu", "computer"},
    {"curlybraces", "zenk-curlybraces"},
    {"cylinder", "zenk-database"},
    {"cylinder.split.1x2", "zenk-database"},
    {"doc", "text-x-generic"},
    {"doc.on.clipboard", "edit-paste"},
    {"doc.on.doc", "edit-copy"},
    {"doc.on.doc.fill", "edit-copy"},
    {"doc.plaintext", "text-x-generic"},
    {"doc.text", "text-x-generic"},
    {"doc.text.magnifyingglass", "system-search"},
    {"dot.radiowaves.left.and.right", "network-wireless"},
    {"ellipsis", "view-more-horizontal"},
    {"envelope", "mail-unread"},
    {"exclamationmark.circle", "emblem-important"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"eye", "view-reveal"},
    {"eye.slash", "view-conceal"},
    {"folder", "folder"},
    {"gauge.with.dots.needle.67percent", "zenk-gauge"},
    {"gearshape", "preferences-system"},
    {"gearshape.2.fill", "emblem-system"},
    {"globe", "web-browser"},
    {"hammer", "zenk-hammer"},
    {"hare", "power-profile-performance"},
    {"hexagon", "zenk-hexagon"},
    {"hexagon.fill", "zenk-hexagon"},
    {"info.circle", "dialog-information"},
    {"ladybug", "zenk-ladybug"},
    {"line.3.horizontal.decrease.circle", "zenk-filter"},
    {"link", "insert-link"},
    {"list.bullet", "view-list"},
    {"lock", "changes-prevent"},
    {"lock.fill", "changes-prevent"},
    {"magnifyingglass", "edit-find"},
    {"magnifyingglass.circle", "edit-find"},
    {"mic.fill", "audio-input-microphone"},
    {"person.crop.circle", "avatar-default"},
    {"photo", "image-x-generic"},
    {"pin", "view-pin"},
    {"pin.fill", "view-pin"},
    {"plus", "list-add"},
    {"power.circle.fill", "system-shutdown"},
    {"puzzlepiece", "application-x-addon"},
    {"puzzlepiece.extension", "application-x-addon"},
    {"questionmark.app", "dialog-question"},
    {"questionmark.circle", "dialog-question"},
    {"rays", "display-brightness"},
    {"rectangle.compress.vertical", "zenk-compress-vertical"},
    {"rectangle.grid.1x2", "view-dual"},
    {"safari", "web-browser"},
    {"server.rack", "network-server"},
    {"shippingbox", "package-x-generic"},
    {"sidebar.leading", "sidebar-show"},
    {"sidebar.right", "sidebar-show-right"},
    {"sidebar.trailing", "sidebar-show-right"},
    {"slider.horizontal.3", "zenk-sliders"},
    {"sparkles", "zenk-sparkles"},
    {"sparkles.rectangle.stack", "zenk-insights"},
    {"square.and.arrow.down", "document-save-as"},
    {"square.and.arrow.up", "document-send"},
    {"square.grid.2x2", "view-grid"},
    {"star", "non-starred"},
    {"star.fill", "starred"},
    {"stop.fill", "media-playback-stop"},
    {"terminal", "utilities-terminal"},
    {"text.line.first.and.arrowtriangle.forward", "go-top"},
    {"text.line.last.and.arrowtriangle.forward", "go-bottom"},
    {"trash", "user-trash"},
    {"wrench.and.screwdriver.fill", "applications-engineering"},
    {"x.circle", "process-stop"},
    {"xmark", "window-close"},
    {"xmark.circle.fill", "edit-clear"},
};

// Built from table() on the first call and then shared; C++ runs the initialiser of a local static
// once, even with several threads. Should a symbol appear twice in the table, the later row wins
// here, while table() and symbols() would list both.
const QHash<QString, QString>& index()
{
    static const QHash<QString, QString> byName = [] {
        QHash<QString, QString> map;
        for (const Entry& e : table())
            map.insert(e.symbol, e.name);
        return map;
    }();
    return byName;
}

} // namespace

// The reference stays valid until the program's statics are destroyed, so callers may keep it
// without copying. fromLatin1 is enough because the names in kTable are plain ASCII; a name
// outside Latin-1 would need another conversion.
const QList<Entry>& table()
{
    static const QList<Entry> list = [] {
        QList<Entry> entries;
        for (const auto& row : kTable)
            entries.append({QString::fromLatin1(row[0]), QString::fromLatin1(row[1])});
        return entries;
    }();
    return list;
}

// Builds a new list on each call, so a caller may change its copy freely.
QStringList symbols()
{
    QStringList list;
    for (const Entry& e : table())
        list << e.symbol;
    return list;
}

// value() returns a default-constructed string for a missing key and, unlike operator[] on a
// mutable hash, adds no entry.
QString baseName(const QString& symbol) { return index().value(symbol); }

QString iconName(const QString& symbol)
{
    // Without the check for an empty name, an unknown symbol would ask the theme for "-symbolic".
    // A known one such as "chevron.left" becomes "go-previous-symbolic".
    const QString name = baseName(symbol);
    return name.isEmpty() ? QString() : name + QStringLiteral("-symbolic");
}

// Rests on the "zenk-" prefix alone, so each own drawing in the table must keep it: "bolt.fill"
// gives true, "folder" false. An unknown symbol has an empty base name and gives false.
bool isOwn(const QString& symbol) { return baseName(symbol).startsWith(QLatin1String("zenk-")); }

// Sets up the search folders first, then the current and fallback theme, then the folder of own
// drawings. A second call with the same folder adds no path twice, because each one is compared
// with the paths already set.
void installTheme(const QString& ownIcons)
{
    // Platforms without a desktop theme (offscreen, minimal) search only the resources:
    // the themes live in the XDG data folders' icons folders, and the user's ~/.icons.
    QStringList searchPaths = QIcon::themeSearchPaths();
    // These are added behind the paths Qt already has, so Qt's own folders keep their precedence.
    // Folders that do not exist are left out.
    QStringList folders{QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/icons");
    bool added = false;
    for (const QString& folder : folders) {
        if (!searchPaths.contains(folder) && QDir(folder).exists()) {
            searchPaths << folder;
            added = true;
        }
    }
    if (added)
        QIcon::setThemeSearchPaths(searchPaths);
    const QString fallback = QString::fromLatin1(fallbackTheme);
    const QString current = QIcon::themeName();
    // A theme the desktop does name is kept; for it Adwaita serves only as the fallback set below.
    if (current.isEmpty() || current == QLatin1String("hicolor"))
        QIcon::setThemeName(fallback);
    QIcon::setFallbackThemeName(fallback);
    QStringList paths = QIcon::fallbackSearchPaths();
    if (!ownIcons.isEmpty() && !paths.contains(ownIcons)) {
        // Qt looks in the fallback search paths for single icon files once the themes have no
        // match. The files must therefore carry the full requested name, such as
        // "zenk-bolt-symbolic".
        paths.prepend(ownIcons);
        QIcon::setFallbackSearchPaths(paths);
    }
}

QIcon icon(const QString& symbol)
{
    // An unknown symbol returns here without a theme lookup.
    const QString name = iconName(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

// The result depends on the theme set at the time of the call and nothing is cached, so a change
// of theme or colour needs a new call.
QImage tintedImage(const QString& symbol, QSize size, qreal ratio, const QColor& colour)
{
    const QIcon themed = icon(symbol);
    if (themed.isNull() || size.isEmpty())
        return {};
    // A size of 22 × 22 at ratio 2 asks for up to 44 × 44 device pixels. The conversion ensures an
    // alpha channel, which the tinting below depends on.
    QImage image = themed.pixmap(size, ratio).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    QPainter painter(&image);
    // SourceIn keeps the drawing's alpha and replaces its colour: a pixel of alpha 128 filled with
    // opaque red becomes half-transparent red, whatever grey it had. With the default mode the
    // fill would cover the whole rectangle.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // image.rect() is in device pixels while the painter works in logical ones, so at ratio 2 the
    // fill reaches past the image and is clipped; every pixel is still covered.
    painter.fillRect(image.rect(), colour);
    return image;
}

// Adds up to six pixmaps, 16, 22 and 32 at ratios 1 and 2. Two of them can be 32 device pixels
// wide, 16 at ratio 2 and 32 at ratio 1, and differ in their device pixel ratio. Empty images are
// skipped, so an unknown symbol leaves the icon null. The colour is fixed in the pixels and does
// not follow a later palette change.
QIcon tintedIcon(const QString& symbol, const QColor& colour)
{
    QIcon tinted;
    for (const int side : {16, 22, 32})
        for (const qreal ratio : {1.0, 2.0})
            if (const QImage image = tintedImage(symbol, QSize(side, side), ratio, colour); !image.isNull())
                tinted.addPixmap(QPixmap::fromImage(image));
    return tinted;
}

} // namespace zenk::iconnames
