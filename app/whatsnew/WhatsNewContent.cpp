/*
 * Assembles the texts and pictures of the what's-new pages as nested maps that a view reads by
 * key. Pages with pictures build each card through one shared function, which asks a
 * caller-supplied lookup whether the image is present and otherwise falls back to a drawn mock or
 * a symbol. The remaining pages are fixed text. No page is cached, so each call builds its map
 * afresh.
 */
#include "whatsnew/WhatsNewContent.h"

#include <QFile>
#include <QHash>

namespace zenk {

// A bundled image wins over a mock, and the symbol is the last resort. Each card built below names
// a mock, so without its image it shows the mock.
WhatsNewContent::Art WhatsNewContent::cardArt(bool imageAvailable, bool hasMock)
{
    if (imageAvailable)
        return Art::image;
    return hasMock ? Art::mock : Art::symbol;
}

// The view receives this string, not the enumeration value, so these names must stay in step with
// the ones it compares against. A value outside the enumeration gives an empty string.
QString WhatsNewContent::artName(Art art)
{
    switch (art) {
    case Art::image: return QStringLiteral("image");
    case Art::mock: return QStringLiteral("mock");
    case Art::symbol: return QStringLiteral("symbol");
    }
    return {};
}

// The ":/" form is what QFile understands for embedded resources. WhatsNewDictation becomes
// ":/whatsnew/WhatsNewDictation.png". An empty name would still produce a path, so callers with an
// optional name must check it first.
QString WhatsNewContent::imagePath(const QString& imageName)
{
    return QStringLiteral(":/whatsnew/%1.png").arg(imageName);
}

// Looks a path up in the resource system or on disk. The cards do not call it directly but use the
// lookup handed to them, so the choice of art can be exercised without real image files.
bool WhatsNewContent::resourceExists(const QString& path)
{
    return QFile::exists(path);
}

QString WhatsNewContent::glyph(const QString& systemName)
{
    // Plain characters stand in for named symbols. The table is built on the first call and then
    // shared; two names may map to the same character, as "power" and "brain.head.profile" do.
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("sparkles"), QStringLiteral("✦")},
        {QStringLiteral("cloud.fill"), QStringLiteral("☁")},
        {QStringLiteral("switch.2"), QStringLiteral("⇆")},
        {QStringLiteral("brain.head.profile"), QStringLiteral("◉")},
        {QStringLiteral("mic.fill"), QStringLiteral("●")},
        {QStringLiteral("cursorarrow.click.2"), QStringLiteral("➚")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("⎇")},
        {QStringLiteral("power"), QStringLiteral("◉")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("▶")},
    };
    // An unknown name gives a bullet, so a card or perk with a new symbol still shows something
    // until the table knows it.
    return glyphs.value(systemName, QStringLiteral("•"));
}

QVariantMap WhatsNewContent::card(const QString& imageName, const QString& systemName, const QString& iconAsset,
                                  const QString& tint, const QString& title, const QString& mock,
                                  const ResourceExists& exists)
{
    const QString path = imagePath(imageName);
    // An empty lookup is allowed and counts as "no image", since calling an empty std::function
    // would throw. The image is looked up once, and both the art and the image address follow from
    // that answer.
    const bool imageAvailable = exists && exists(path);
    const Art art = cardArt(imageAvailable, !mock.isEmpty());
    // The icon is optional. Leaving the path empty stops the check below from asking for an image
    // without a name.
    const QString iconPath = iconAsset.isEmpty() ? QString() : imagePath(iconAsset);
    const bool iconAvailable = !iconPath.isEmpty() && exists && exists(iconPath);
    // The keys are the contract with the view. A lookup of a missing key in a QVariantMap yields
    // an invalid value and no build error, so a renamed key has to be changed on both sides.
    return {{QStringLiteral("imageName"), imageName},
            {QStringLiteral("systemName"), systemName},
            {QStringLiteral("glyph"), glyph(systemName)},
            {QStringLiteral("icon"), iconAvailable ? QStringLiteral("qrc") + iconPath : QString()},
            {QStringLiteral("tint"), tint},
            {QStringLiteral("title"), title},
            {QStringLiteral("mock"), mock},
            {QStringLiteral("art"), artName(art)},
            {QStringLiteral("image"), art == Art::image ? QStringLiteral("qrc") + path : QString()}};
}

QVariantMap WhatsNewContent::applicationsPage(const ResourceExists& exists)
{
    // Tints are passed on as names, leaving the actual colours to the reader of the map.
    const QString accent = QStringLiteral("accent");
    const QString black = QStringLiteral("black");
    // The hero is a single card and the others form a list. A QVariantMap sorts by key, so only
    // the list preserves the order in which its entries are written here.
    return {
        {QStringLiteral("badge"), QStringLiteral("New in 2.0")},
        {QStringLiteral("title"), QStringLiteral("What's New")},
        {QStringLiteral("description"),
         QStringLiteral("Zenk starts the Applications window at launch and stays in the panel to give you a faster "
                        "access to your apps.")},
        {QStringLiteral("hero"), card(QStringLiteral("WhatsNewPromptToApp"), QStringLiteral("sparkles"), {}, accent,
                                      QStringLiteral("From Prompt to App"), QStringLiteral("WhatsNewPromptMock"), exists)},
        {QStringLiteral("cards"),
         QVariantList{card(QStringLiteral("WhatsNewTorvaneCloud"), QStringLiteral("cloud.fill"),
                           QStringLiteral("TorvaneCloudIcon"), black, QStringLiteral("Torvane Cloud Integration"),
                           QStringLiteral("WhatsNewCloudMock"), exists),
                      card(QStringLiteral("WhatsNewServices"), QStringLiteral("switch.2"), {}, accent,
                           QStringLiteral("Per-Site Services"), QStringLiteral("WhatsNewServicesMock"), exists)}},
        {QStringLiteral("toggleTitle"), QStringLiteral("Keep Zenk in the panel")},
        {QStringLiteral("toggleSubtitle"), QStringLiteral("Disable this to only use the tray icon as before.")},
    };
}

QVariantMap WhatsNewContent::aiPage(const ResourceExists& exists)
{
    const QString accent = QStringLiteral("accent");
    const QString black = QStringLiteral("black");
    // Here each card has a key of its own for its place in the layout, so a card is moved by
    // changing its key; the order of these lines has no effect.
    return {
        {QStringLiteral("badge"), QStringLiteral("New in 2.0")},
        {QStringLiteral("title"), QStringLiteral("AI in Your Workflow")},
        {QStringLiteral("description"),
         QStringLiteral("Connect the AI provider of your choice without any additional costs to use the AI features "
                        "of Zenk.")},
        {QStringLiteral("main"), card(QStringLiteral("WhatsNewBringYourOwnAI"), QStringLiteral("brain.head.profile"), {},
                                      black, QStringLiteral("Bring Your Own AI"), QStringLiteral("WhatsNewAIProvidersMock"), exists)},
        {QStringLiteral("sideTop"), card(QStringLiteral("WhatsNewDictation"), QStringLiteral("mic.fill"), {}, accent,
                                         QStringLiteral("On-Device Dictation"), QStringLiteral("WhatsNewDictationMock"), exists)},
        {QStringLiteral("sideBottom"),
         card(QStringLiteral("WhatsNewEditWithZenk"), QStringLiteral("cursorarrow.click.2"), {}, black,
              QStringLiteral("In Your Browser"), QStringLiteral("WhatsNewEditBadgeMock"), exists)},
        {QStringLiteral("bottom"), card(QStringLiteral("WhatsNewWorkspaces"), QStringLiteral("arrow.triangle.branch"), {},
                                        accent, QStringLiteral("Parallel Workspaces"), QStringLiteral("WhatsNewTerminalMock"), exists)},
    };
}

QVariantMap WhatsNewContent::welcomePage()
{
    // Takes no lookup, since nothing on this page depends on an image being present.
    return {{QStringLiteral("badge"), QStringLiteral("What's New")},
            {QStringLiteral("title"), QStringLiteral("Welcome to the new Zenk")},
            {QStringLiteral("body"),
             QStringLiteral("The biggest update to Zenk since the introduction of services – and it's all free. Build "
                            "Torvane applications with coding agents and deploy them directly to Torvane Cloud. "
                            "Here's a quick tour of what's new.")}};
}

QVariantMap WhatsNewContent::devtoolsPage()
{
    // Text only, like the welcome page, but its paragraph is stored under "description" where that
    // page uses "body"; a shared view would have to handle both keys.
    return {{QStringLiteral("badge"), QStringLiteral("New in 2.0")},
            {QStringLiteral("title"), QStringLiteral("Zenk Studio")},
            {QStringLiteral("description"),
             QStringLiteral("Open Zenk Studio from your browser to make a quick edit or spawn parallel workspaces for "
                            "your coding agents.")}};
}

QVariantMap WhatsNewContent::studioPage()
{
    const auto perk = [](const QString& systemName, const QString& title, const QString& subtitle) {
        // The type is spelled out because a lambda's return type cannot be deduced from a bare
        // braced list.
        return QVariantMap{{QStringLiteral("glyph"), glyph(systemName)},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("subtitle"), subtitle}};
    };
    // Perks carry a glyph but no art or image, so this page does not go through card(). The switch
    // titles and subtitles are only labels: the switches' states are not in this map, and a new
    // switch needs its state supplied elsewhere.
    return {
        {QStringLiteral("badge"), QStringLiteral("New in 2.1")},
        {QStringLiteral("title"), QStringLiteral("Zenk Studio, your way")},
        {QStringLiteral("description"),
         QStringLiteral("Set up Zenk the way you like to work – with or without Zenk Studio.")},
        {QStringLiteral("perks"),
         QVariantList{perk(QStringLiteral("power"), QStringLiteral("One switch for Studio"),
                           QStringLiteral("Enable or disable all Zenk Studio tools and processes with one single switch.")),
                      perk(QStringLiteral("play.circle.fill"), QStringLiteral("Fine-grained auto-start"),
                           QStringLiteral("Pick which sites start their dev servers automatically.")),
                      perk(QStringLiteral("cursorarrow.click.2"), QStringLiteral("Quick access to Studio"),
                           QStringLiteral("Control which sites show the \"Open in Zenk Studio\" button."))}},
        {QStringLiteral("studioTitle"), QStringLiteral("Zenk Studio")},
        {QStringLiteral("studioSubtitle"), QStringLiteral("Enable Studio, its coding agents, terminals and dev servers.")},
        {QStringLiteral("autoStartTitle"), QStringLiteral("Auto-start dev servers")},
        {QStringLiteral("autoStartSubtitle"), QStringLiteral("Automatically start php ostrel dev when you open a site.")},
        {QStringLiteral("badgeTitle"), QStringLiteral("Show the Zenk Studio badge")},
        {QStringLiteral("badgeSubtitle"), QStringLiteral("Shows the badge on your .test sites.")},
        {QStringLiteral("caption"),
         QStringLiteral("You can change these any time in Settings → AI or in the individual site configuration.")},
    };
}

} // namespace zenk
