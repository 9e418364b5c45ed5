/*
 * Keeps the links between a local project and its remote sites in the project's zenk.yml. Reading,
 * writing and removing all begin with load(), which turns the file into a node tree or an error
 * whose kind says how it failed. write() and remove() then change that tree and hand the whole of
 * it to store(), so unrelated keys travel through the parse and back out again. Nothing is
 * remembered between calls: each one reads the file afresh.
 */
#include "integrations/brennock/BrennockLinks.h"

#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace zenk {

namespace {

const QString integrationsKey = QStringLiteral("integrations");
const QString brennockKey = QStringLiteral("brennock");

// A missing number still gives text, so a link with server 12 and no site has the identity
// "Optional(12)-nil".
QString optionalNumber(const std::optional<qint64> &number)
{
    return number ? QStringLiteral("Optional(%1)").arg(*number) : QStringLiteral("nil");
}

std::expected<YamlNode, BrennockLinksError> load(const QString &path)
{
    QFile file(path);
    // A missing file has its own kind because write() then starts a new document and remove()
    // answers that there was nothing to remove.
    if (!file.exists())
        return std::unexpected(BrennockLinksError{BrennockLinksError::Kind::NoFile, QStringLiteral("no zenk.yml")});
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(BrennockLinksError{BrennockLinksError::Kind::Unreadable, file.errorString()});
    const QByteArray bytes = file.readAll();
    // The decoder does its work only when the result is converted to a QString, so the discarded
    // conversion must come before hasError(). Stateless makes a character cut off at the end of
    // the file count as an error too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8(bytes));
    if (utf8.hasError())
        return std::unexpected(
            BrennockLinksError{BrennockLinksError::Kind::Unreadable, QStringLiteral("zenk.yml is not UTF-8 text")});
    auto root = parseYaml(bytes);
    if (!root)
        return std::unexpected(BrennockLinksError{BrennockLinksError::Kind::Unparsable, root.error()});
    return *root;
}

// The text is produced in full before the file is touched, so a tree that cannot be emitted leaves
// the old file in place.
std::expected<void, QString> store(const QString &path, const YamlNode &root)
{
    auto text = emitYaml(root);
    if (!text)
        return std::unexpected(text.error());
    return saveToFile(path, *text);
}

} // namespace

// Name and organisation play no part, and operator== compares this text: links with the same two
// numbers are equal even under different names.
QString BrennockLink::id() const
{
    return optionalNumber(serverId) + QLatin1Char('-') + optionalNumber(siteId);
}

QString BrennockLinks::filePath(const QString &projectFolder)
{
    return QDir(projectFolder).filePath(QStringLiteral("zenk.yml"));
}

std::expected<QList<BrennockLink>, BrennockLinksError> BrennockLinks::read(const QString &projectFolder)
{
    auto root = load(filePath(projectFolder));
    if (!root)
        return std::unexpected(root.error());
    const YamlNode *integrations = root->find(integrationsKey);
    const YamlNode *brennock = integrations ? integrations->find(brennockKey) : nullptr;
    // A document without the map is an error, while an empty map gives an empty list.
    if (!brennock || !brennock->isMapping())
        return std::unexpected(
            BrennockLinksError{BrennockLinksError::Kind::WrongShape, QStringLiteral("no integrations.brennock map")});
    QList<BrennockLink> links;
    for (const auto &[key, entry] : brennock->pairs) {
        const auto name = key.toText();
        if (!name || !entry.isMapping())
            return std::unexpected(
                BrennockLinksError{BrennockLinksError::Kind::WrongShape, QStringLiteral("a link entry is not a map")});
        BrennockLink link;
        link.name = *name;
        // An absent key leaves its field unset, and the link is still listed.
        if (const YamlNode *server = entry.find(QStringLiteral("server-id")))
            link.serverId = server->toInteger();
        if (const YamlNode *site = entry.find(QStringLiteral("site-id")))
            link.siteId = site->toInteger();
        if (const YamlNode *slug = entry.find(QStringLiteral("org-slug")))
            link.orgSlug = slug->toText();
        links.append(link);
    }
    return links;
}

std::expected<void, QString> BrennockLinks::write(const QString &projectFolder, const BrennockLink &link)
{
    const QString path = filePath(projectFolder);
    YamlNode root = YamlNode::mapping();
    auto loaded = load(path);
    if (loaded) {
        if (loaded->isMapping())
            root = std::move(*loaded);
    } else if (loaded.error().kind != BrennockLinksError::Kind::NoFile) {
        // Going on after such an error would replace the user's content with a nearly empty
        // document. NoFile passes, and the empty mapping above becomes the new file.
        return std::unexpected(QStringLiteral("zenk.yml left as it is: ") + loaded.error().message);
    }
    // The entry is built from nothing, so replacing a link that had an org-slug with one that has
    // none drops the old slug.
    YamlNode entry = YamlNode::mapping();
    if (link.serverId)
        entry.set(QStringLiteral("server-id"), YamlNode::integer(*link.serverId));
    if (link.siteId)
        entry.set(QStringLiteral("site-id"), YamlNode::integer(*link.siteId));
    if (link.orgSlug)
        entry.set(QStringLiteral("org-slug"), YamlNode::string(*link.orgSlug));

    // Both maps are copied out of the tree, changed, and set back from the inside out; a change to
    // a copy reaches the file only through the set() calls below.
    YamlNode integrations = YamlNode::mapping();
    if (const YamlNode *existing = root.find(integrationsKey); existing && existing->isMapping())
        integrations = *existing;
    YamlNode brennock = YamlNode::mapping();
    if (const YamlNode *existing = integrations.find(brennockKey); existing && existing->isMapping())
        brennock = *existing;
    brennock.set(link.name, std::move(entry));
    integrations.set(brennockKey, std::move(brennock));
    root.set(integrationsKey, std::move(integrations));
    return store(path, root);
}

std::expected<bool, QString> BrennockLinks::remove(const QString &projectFolder, const QString &name)
{
    const QString path = filePath(projectFolder);
    auto loaded = load(path);
    if (!loaded) {
        if (loaded.error().kind == BrennockLinksError::Kind::NoFile)
            return false;
        return std::unexpected(loaded.error().message);
    }
    YamlNode root = std::move(*loaded);
    YamlNode *integrations = root.find(integrationsKey);
    YamlNode *brennock = integrations && integrations->isMapping() ? integrations->find(brennockKey) : nullptr;
    // The removal itself happens in the last part of this condition, once both maps are known to
    // exist. An unknown name returns here, before anything is stored.
    if (!brennock || !brennock->isMapping() || !brennock->remove(name))
        return false;
    // The brennock pointer must not be used after this removal. Taking out the only link drops
    // "brennock", and then "integrations" too unless it holds another key.
    if (brennock->pairs.empty())
        integrations->remove(brennockKey);
    if (integrations->pairs.empty())
        root.remove(integrationsKey);
    auto stored = store(path, root);
    if (!stored)
        return std::unexpected(stored.error());
    return true;
}

} // namespace zenk
