// The icon table against the themes as a desktop without a theme of its own sees them:
// every symbol resolves (through Adwaita, the fallback theme, or our own drawing), our own
// drawings are only used where the theme has no name, and a desktop's own theme keeps
// priority over the fallback. Every symbol and named image the windows ask for (the
// settings sidebar, the service logos, the names written in the views and toolbars) is
// one the table holds and draws.
#include "rules/IconNames.h"
#include "services/optional/ServiceViewModel.h"
#include "settings/SettingsPanelModel.h"
#include "servicesui/ServicesRules.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;

namespace {

QString ownIconsFolder()
{
    return qEnvironmentVariable("ZENK_SOURCE_DIR") + QStringLiteral("/resources/") + QString::fromLatin1(iconnames::ownIconsFolder);
}

// Pixels the icon paints at 16 × 16 that are not transparent.
int paintedPixels(const QIcon& icon)
{
    const QImage image = icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

QColor mainColour(const QIcon& icon)
{
    const QImage image = icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return QColor(image.pixel(x, y));
    return {};
}

// The text from `open` (an opening bracket) to its closing one.
QString bracketed(const QString& text, qsizetype open)
{
    const QChar opening = text.at(open);
    const QChar closing = opening == u'(' ? u')' : u'}';
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text.at(i) == opening)
            ++depth;
        else if (text.at(i) == closing && --depth == 0)
            return text.mid(open, i - open + 1);
    }
    return text.mid(open);
}

QStringList quoted(const QString& text)
{
    static const QRegularExpression literal(QStringLiteral("\"([^\"]*)\""));
    QStringList out;
    for (const auto& match : literal.globalMatch(text))
        if (!match.captured(1).isEmpty())
            out << match.captured(1);
    return out;
}

// The symbols a view names in its source: the arguments of Symbols.iconName(…), a
// SymbolImage's name, a card's systemImage. `where` says where each was found.
void symbolsNamedIn(const QString& file, const QString& text, QMultiMap<QString, QString>& where)
{
    static const QRegularExpression call(QStringLiteral("Symbols\\.iconName\\("));
    for (const auto& match : call.globalMatch(text))
        for (const QString& symbol : quoted(bracketed(text, match.capturedEnd() - 1)))
            where.insert(symbol, file);
    static const QRegularExpression image(QStringLiteral("\\bSymbolImage\\s*\\{"));
    static const QRegularExpression nameLine(QStringLiteral("^\\s*name:([^\\n]*)$"), QRegularExpression::MultilineOption);
    for (const auto& match : image.globalMatch(text)) {
        // Only the item's own lines, not those of items nested in it.
        QString block = bracketed(text, match.capturedEnd() - 1).mid(1);
        for (qsizetype nested = block.indexOf(u'{'); nested >= 0; nested = block.indexOf(u'{'))
            block.remove(nested, bracketed(block, nested).size());
        for (const auto& line : nameLine.globalMatch(block))
            for (const QString& symbol : quoted(line.captured(1)))
                where.insert(symbol, file);
    }
    static const QRegularExpression systemImage(QStringLiteral("\\bsystemImage:\\s*\"([^\"]+)\""));
    for (const auto& match : systemImage.globalMatch(text))
        where.insert(match.captured(1), file);
}

} // namespace

class UiIconsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDir(ownIconsFolder()).exists(), qPrintable(ownIconsFolder()));
        // What Qt reports when the desktop names no theme.
        QIcon::setThemeName(QStringLiteral("hicolor"));
        iconnames::installTheme(ownIconsFolder());
        QCOMPARE(QIcon::themeName(), QString("Adwaita"));
        QCOMPARE(QIcon::fallbackThemeName(), QString("Adwaita"));
    }

    void tableIsConsistent()
    {
        QSet<QString> seen;
        for (const auto& entry : iconnames::table()) {
            QVERIFY2(!seen.contains(entry.symbol), qPrintable("twice: " + entry.symbol));
            seen.insert(entry.symbol);
            QVERIFY2(!entry.name.isEmpty() && !entry.name.endsWith("-symbolic"), qPrintable(entry.symbol));
            QCOMPARE(iconnames::iconName(entry.symbol), entry.name + "-symbolic");
        }
        QCOMPARE(iconnames::iconName("no.such.symbol"), QString());
        QCOMPARE(iconnames::iconName(""), QString());
        QVERIFY(iconnames::icon("no.such.symbol").isNull());
    }

    void everySymbolResolves_data()
    {
        QTest::addColumn<QString>("symbol");
        for (const QString& symbol : iconnames::symbols())
            QTest::newRow(qPrintable(symbol)) << symbol;
    }

    void everySymbolResolves()
    {
        QFETCH(QString, symbol);
        const QString name = iconnames::iconName(symbol);
        QVERIFY2(QIcon::hasThemeIcon(name), qPrintable(name));
        const QIcon icon = iconnames::icon(symbol);
        QVERIFY(!icon.isNull());
        QVERIFY2(paintedPixels(icon) > 8, qPrintable(name + " paints nothing"));
        // Our own drawings stand only where the fallback theme has no icon of that
        // meaning; every other name is the theme's own, not one of our files.
        const QString ownFile = ownIconsFolder() + "/" + name + ".svg";
        QCOMPARE(QFile::exists(ownFile), iconnames::isOwn(symbol));
        if (!iconnames::isOwn(symbol)) {
            const QString adwaita = "/usr/share/icons/Adwaita/scalable";
            bool inTheme = false;
            for (const QString& context : QDir(adwaita).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                inTheme = inTheme || QFile::exists(adwaita + "/" + context + "/" + name + ".svg");
            QVERIFY2(inTheme, qPrintable(name + " is not a symbolic icon of " + QString::fromLatin1(iconnames::fallbackTheme)));
        }
    }

    // What the windows ask the table for: each is held and draws. A name the table lacks
    // leaves an empty square where the image should be.
    void namedImagesResolve_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("user");
        for (const SettingsItem& item : SettingsPanelModel::items()) {
            const QString symbol = item.icon.isEmpty() ? item.image : item.icon;
            QTest::addRow("sidebar %s", qPrintable(item.label)) << symbol << item.label;
        }
        for (const QString& type : ServiceViewModel::serviceTypeOrder()) {
            const servicesui::ServiceLogo logo = servicesui::serviceLogo(type);
            QVERIFY2(!logo.generic, qPrintable(type + " has no logo of its own"));
            QTest::addRow("logo of %s", qPrintable(type)) << logo.symbol << type;
        }
        QTest::addRow("logo of an unknown type") << servicesui::serviceLogo("no-such-type").symbol << "no-such-type";

        QMultiMap<QString, QString> where;
        const QString app = qEnvironmentVariable("ZENK_SOURCE_DIR") + "/app";
        QDirIterator files(app, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
        int read = 0;
        while (files.hasNext()) {
            const QString file = files.next();
            symbolsNamedIn(QDir(app).relativeFilePath(file), QString::fromUtf8(test::fileContents(file)), where);
            ++read;
        }
        QVERIFY2(read > 50, qPrintable(app));
        // The scan itself finds what the views are known to name.
        for (const char* known : {"hexagon.fill", "chevron.left", "checkmark.circle.fill", "sidebar.leading", "plus"})
            QVERIFY2(where.contains(known), known);
        for (const QString& symbol : where.uniqueKeys())
            QTest::addRow("%s", qPrintable(symbol)) << symbol << QStringList(where.values(symbol)).join(", ");
    }
    void namedImagesResolve()
    {
        QFETCH(QString, symbol);
        QFETCH(QString, user);
        const QString name = iconnames::iconName(symbol);
        QVERIFY2(!name.isEmpty(), qPrintable("\"" + symbol + "\" (" + user + ") is not in the icon table"));
        QVERIFY2(QIcon::hasThemeIcon(name), qPrintable(name));
        QVERIFY2(paintedPixels(iconnames::icon(symbol)) > 8, qPrintable(name + " paints nothing"));
    }

    // Names given to a control as they are (not through the table) are theme icons.
    void plainIconNamesAreThemeIcons()
    {
        static const QRegularExpression plain(QStringLiteral("icon\\.name:\\s*\"([^\"]+)\""));
        const QString app = qEnvironmentVariable("ZENK_SOURCE_DIR") + "/app";
        QDirIterator files(app, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            const QString text = QString::fromUtf8(test::fileContents(file));
            for (const auto& match : plain.globalMatch(text))
                QVERIFY2(QIcon::hasThemeIcon(match.captured(1)), qPrintable(file + ": " + match.captured(1)));
        }
    }

    // Our drawings are one-colour symbolic icons in the theme's colour, so the views tint
    // them like the theme's own.
    void ownDrawingsAreSymbolic()
    {
        const QStringList files = QDir(ownIconsFolder()).entryList({"*.svg"});
        QVERIFY(!files.isEmpty());
        for (const QString& file : files) {
            QVERIFY2(file.startsWith("zenk-") && file.endsWith("-symbolic.svg"), qPrintable(file));
            const QByteArray svg = test::fileContents(ownIconsFolder() + "/" + file);
            QVERIFY2(svg.contains("#2e3436"), qPrintable(file));
            for (const QByteArray& other : {QByteArray("#000\""), QByteArray("#fff"), QByteArray("rgb(")})
                QVERIFY2(!svg.contains(other), qPrintable(file));
        }
    }

    // Tinted, a theme's icon and one of our drawings take the colour asked for in every
    // painted pixel, at the pixel density asked for; an unknown symbol gives nothing.
    void tintedDrawingsTakeTheColour_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("theme icon") << "exclamationmark.circle" << 1.0;
        QTest::newRow("theme icon, scale 2") << "exclamationmark.circle" << 2.0;
        QTest::newRow("own drawing") << "sparkles" << 1.0;
        QTest::newRow("own drawing, scale 2") << "sparkles" << 2.0;
    }
    void tintedDrawingsTakeTheColour()
    {
        QFETCH(QString, symbol);
        QFETCH(qreal, ratio);
        const QColor colour(0x20, 0xc0, 0x60);
        const QImage image = iconnames::tintedImage(symbol, QSize(16, 16), ratio, colour).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(16, 16) * ratio);
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255) {
                    ++painted;
                    QCOMPARE(QColor(image.pixel(x, y)), colour);
                }
        QVERIFY2(painted > 8 * ratio * ratio, qPrintable(symbol));
        QCOMPARE(mainColour(iconnames::tintedIcon(symbol, colour)), colour);
        QVERIFY(iconnames::tintedImage("no.such.symbol", QSize(16, 16), ratio, colour).isNull());
        QVERIFY(iconnames::tintedIcon("no.such.symbol", colour).isNull());
    }

    // A desktop that names its own theme keeps it: its icons come first, and a name it
    // lacks comes from the fallback theme.
    void desktopThemeComesFirst()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString theme = root.path() + "/Desk";
        QVERIFY(QDir().mkpath(theme + "/scalable/actions"));
        test::mustWriteFile(theme + "/index.theme",
                            "[Icon Theme]\nName=Desk\nInherits=hicolor\nDirectories=scalable/actions\n\n"
                            "[scalable/actions]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        test::mustWriteFile(theme + "/scalable/actions/go-previous-symbolic.svg",
                            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                            "<rect width=\"16\" height=\"16\" fill=\"#ff0000\"/></svg>");
        const QStringList paths = QIcon::themeSearchPaths();
        QIcon::setThemeSearchPaths(QStringList{root.path()} + paths);
        QIcon::setThemeName("Desk");
        iconnames::installTheme(ownIconsFolder());
        QCOMPARE(QIcon::themeName(), QString("Desk"));
        QCOMPARE(QIcon::fallbackThemeName(), QString("Adwaita"));
        QCOMPARE(mainColour(iconnames::icon("chevron.backward")), QColor(Qt::red));
        QVERIFY(paintedPixels(iconnames::icon("plus")) > 8);
        QVERIFY(mainColour(iconnames::icon("plus")) != QColor(Qt::red));
        QVERIFY(paintedPixels(iconnames::icon("sparkles")) > 8);
        QIcon::setThemeName("hicolor");
        QIcon::setThemeSearchPaths(paths);
        iconnames::installTheme(ownIconsFolder());
    }
};

QTEST_MAIN(UiIconsTest)
#include "tst_ui_icons.moc"
