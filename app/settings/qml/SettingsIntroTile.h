#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// What an intro card's icon tile shows: the named picture from the application's icons
// folder when it is there, else the named symbol, else nothing (the tile's gradient
// alone). A picture name that names no file falls through to the symbol.
class SettingsIntroTile : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString assetName READ assetName WRITE setAssetName NOTIFY changed)
    Q_PROPERTY(QString systemImage READ systemImage WRITE setSystemImage NOTIFY changed)
    // The picture to draw; empty when there is none.
    Q_PROPERTY(QUrl image READ image NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
    // The symbol to draw; empty when a picture is drawn or none was named.
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)

public:
    struct Choice {
        QUrl image;
        QString symbol;
        bool operator==(const Choice&) const = default;
    };

    // The choice over the pictures in `iconsFolder` (NAME.svg, then NAME.png). A name with
    // a path separator or a leading dot names no picture.
    static Choice choose(const QString& iconsFolder, const QString& assetName, const QString& systemImage);

    // Over the application's icons folder ({resources}/icons).
    explicit SettingsIntroTile(QObject* parent = nullptr);
    SettingsIntroTile(QString iconsFolder, QObject* parent = nullptr);

    QString assetName() const { return m_assetName; }
    void setAssetName(const QString& name);
    QString systemImage() const { return m_systemImage; }
    void setSystemImage(const QString& name);
    QUrl image() const { return m_choice.image; }
    bool hasImage() const { return !m_choice.image.isEmpty(); }
    QString symbol() const { return m_choice.symbol; }

signals:
    void changed();

private:
    void update();

    QString m_iconsFolder;
    QString m_assetName;
    QString m_systemImage;
    Choice m_choice;
};

} // namespace zenk
