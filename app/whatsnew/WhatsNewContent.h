#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace zenk {

// The texts and card tables of the what's-new windows, and the card art rule.
class WhatsNewContent {
public:
    WhatsNewContent() = delete;

    // What a card's picture area shows: its picture when the resource exists, else its
    // animated mock, else the faint symbol.
    enum class Art { image, mock, symbol };
    static Art cardArt(bool imageAvailable, bool hasMock);
    static QString artName(Art art);
    // The resource path of a card picture (":/whatsnew/<name>.png").
    static QString imagePath(const QString& imageName);

    // A card of the tour: {imageName, systemName, glyph, iconAsset, tint ("accent" or
    // "black"), title, mock (the mock view's name or ""), art (from cardArt), image (the
    // resource URL when art is "image")}. `exists` says whether a resource is there.
    using ResourceExists = std::function<bool(const QString& path)>;
    static QVariantMap card(const QString& imageName, const QString& systemName, const QString& iconAsset,
                            const QString& tint, const QString& title, const QString& mock,
                            const ResourceExists& exists);
    // The applications step: badge, title, description, hero and cards; the dock panel.
    static QVariantMap applicationsPage(const ResourceExists& exists);
    // The AI step: badge, title, description, main, sideTop, sideBottom, bottom.
    static QVariantMap aiPage(const ResourceExists& exists);
    // The welcome step and the Studio step's texts.
    static QVariantMap welcomePage();
    static QVariantMap devtoolsPage();
    // The Studio edition: header, perks and the settings rows.
    static QVariantMap studioPage();
    // The symbol drawn for a symbol name, as a text glyph (the platform has no symbol
    // font of those names); "•" for an unknown one.
    static QString glyph(const QString& systemName);
    // The file check of the application's resources.
    static bool resourceExists(const QString& path);
};

} // namespace zenk
