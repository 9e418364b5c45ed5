/*
 * Resolves an intro tile to a picture file or a symbol name, never both. Each setter that changes
 * a name runs the choice again over the icons folder and signals once.
 */
#include "SettingsIntroTile.h"

#include "core/Paths.h"

#include <QFileInfo>

namespace zenk {

SettingsIntroTile::Choice SettingsIntroTile::choose(const QString& iconsFolder, const QString& assetName,
                                                    const QString& systemImage)
{
    const bool nameable = !assetName.isEmpty() && !assetName.startsWith(QLatin1Char('.'))
                          && !assetName.contains(QLatin1Char('/')) && !assetName.contains(QLatin1Char('\\'));
    if (nameable && !iconsFolder.isEmpty()) {
        // The order is the preference: with both tile.svg and tile.png present, the SVG is taken.
        for (const char* extension : {".svg", ".png"}) {
            const QFileInfo file(iconsFolder + QLatin1Char('/') + assetName + QLatin1String(extension));
            // A folder that happens to bear the name does not count as a picture.
            if (file.isFile())
                return {QUrl::fromLocalFile(file.absoluteFilePath()), {}};
        }
    }
    return {{}, systemImage};
}

SettingsIntroTile::SettingsIntroTile(QObject* parent)
    : SettingsIntroTile(Paths::resourcesDir() + QStringLiteral("/icons"), parent)
{
}

SettingsIntroTile::SettingsIntroTile(QString iconsFolder, QObject* parent)
    : QObject(parent), m_iconsFolder(std::move(iconsFolder))
{
}

void SettingsIntroTile::setAssetName(const QString& name)
{
    if (m_assetName == name)
        return;
    m_assetName = name;
    update();
}

void SettingsIntroTile::setSystemImage(const QString& name)
{
    if (m_systemImage == name)
        return;
    m_systemImage = name;
    update();
}

void SettingsIntroTile::update()
{
    m_choice = choose(m_iconsFolder, m_assetName, m_systemImage);
    // Sent even when the choice comes out the same, because the names themselves notify through
    // this signal too.
    emit changed();
}

} // namespace zenk
