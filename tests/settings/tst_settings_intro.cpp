// The intro card's icon tile: which picture or symbol it draws, and the pictures the
// panes name are shipped.
#include "core/Paths.h"
#include "settings/qml/SettingsIntroTile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;

class SettingsIntroTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_icons;

    void touch(const QString& name)
    {
        QFile file(m_icons.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_icons.isValid());
        touch("Vector.svg");
        touch("Vector.png");
        touch("Bitmap.png");
        touch(".hidden.svg");
        QVERIFY(QDir(m_icons.path()).mkpath("Folder.svg"));
        QVERIFY(QDir(m_icons.path()).mkpath("sub"));
        touch("sub/Nested.svg");
    }

    void choice_data()
    {
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("picture"); // file name in the folder, "" for none
        QTest::addColumn<QString>("drawnSymbol");
        QTest::newRow("svg before png") << "Vector" << "gear" << "Vector.svg" << "";
        QTest::newRow("png alone") << "Bitmap" << "" << "Bitmap.png" << "";
        QTest::newRow("missing picture falls to the symbol") << "Nothing" << "sparkles" << "" << "sparkles";
        QTest::newRow("missing picture, no symbol") << "Nothing" << "" << "" << "";
        QTest::newRow("symbol only") << "" << "sparkles" << "" << "sparkles";
        QTest::newRow("neither") << "" << "" << "" << "";
        QTest::newRow("a folder is no picture") << "Folder" << "gear" << "" << "gear";
        QTest::newRow("no paths") << "sub/Nested" << "gear" << "" << "gear";
        QTest::newRow("no climbing out") << "../" + QFileInfo(m_icons.path()).fileName() + "/Vector" << "gear" << ""
                                         << "gear";
        QTest::newRow("no hidden files") << ".hidden" << "gear" << "" << "gear";
    }
    void choice()
    {
        QFETCH(QString, asset);
        QFETCH(QString, symbol);
        QFETCH(QString, picture);
        QFETCH(QString, drawnSymbol);
        const QUrl expected = picture.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_icons.filePath(picture));
        QCOMPARE(SettingsIntroTile::choose(m_icons.path(), asset, symbol),
                 (SettingsIntroTile::Choice{expected, drawnSymbol}));

        // The element follows its two names, in either order of setting them.
        SettingsIntroTile tile(m_icons.path());
        QSignalSpy changed(&tile, &SettingsIntroTile::changed);
        tile.setSystemImage(symbol);
        tile.setAssetName(asset);
        QCOMPARE(tile.image(), expected);
        QCOMPARE(tile.hasImage(), !picture.isEmpty());
        QCOMPARE(tile.symbol(), drawnSymbol);
        QCOMPARE(changed.count(), int(!symbol.isEmpty()) + int(!asset.isEmpty()));
    }

    // The pictures the General and PHP cards name are in the application's icons, as
    // drawable SVGs that are white on transparent (they stand on the card's coloured tile).
    void theShippedPicturesAreWhite_data()
    {
        QTest::addColumn<QString>("asset");
        QTest::newRow("General") << "GeneralIcon";
        QTest::newRow("PHP") << "PHPIcon";
    }
    void theShippedPicturesAreWhite()
    {
        QFETCH(QString, asset);
        SettingsIntroTile tile;
        tile.setSystemImage("gear");
        tile.setAssetName(asset);
        QVERIFY2(tile.hasImage(), qPrintable(Paths::resourcesDir()));
        QCOMPARE(tile.symbol(), QString());
        QSvgRenderer svg(tile.image().toLocalFile());
        QVERIFY(svg.isValid());
        QImage image(52, 52, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 0)
                    continue;
                ++painted;
                QVERIFY2(pixel.red() == 255 && pixel.green() == 255 && pixel.blue() == 255,
                         qPrintable(QString("(%1, %2)").arg(x).arg(y)));
            }
        }
        // Something of substance: at least a tenth of the square.
        QVERIFY2(painted > 52 * 52 / 10, qPrintable(QString::number(painted)));
    }
};

QTEST_MAIN(SettingsIntroTest)
#include "tst_settings_intro.moc"
