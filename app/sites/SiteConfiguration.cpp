#include "sites/SiteConfiguration.h"

#include "sites/KestroSite.h"
#include "sites/SitePaths.h"
#include "sites/SitesViewModel.h"
#include "platform/SaveFile.h"

#include <plist/plist.h>
#include <cstdlib>

namespace zenk {

SiteConfiguration::SiteConfiguration(const QString &id, bool favorite)
    : m_favorite(favorite)
    , m_id(id)
{
}

void SiteConfiguration::setFavorite(bool favorite)
{
    const bool changed = m_favorite != favorite;
    m_favorite = favorite;
    emit favoriteChanged();
    if (changed)
        persist();
    favoriteDidChange();
}

void SiteConfiguration::persist() const
{
    // Favourites outlive a reload: the flag is written into config/sites.plist
    // (the first element with this id, or a new one), atomically.
    const QString path = sitepaths::configDir() + QLatin1String("/sites.plist");
    QList<std::shared_ptr<SiteConfiguration>> records;
    if (auto bytes = readFile(path)) {
        if (auto decoded = decodeList(*bytes))
            records = *decoded;
    }
    bool found = false;
    for (const auto &r : records) {
        if (r->id() == m_id) {
            r->m_favorite = m_favorite;
            found = true;
            break;
        }
    }
    if (!found)
        records << std::make_shared<SiteConfiguration>(m_id, m_favorite);
    if (auto written = saveToFile(path, encodeList(records)); !written)
        sitepaths::logLine(QStringLiteral("Couldn't save the favourite of ") + m_id + QStringLiteral(": ") + written.error());
}

SitesViewModel *SiteConfiguration::sitesViewModel() const
{
    return &SitesViewModel::shared();
}

void SiteConfiguration::favoriteDidChange()
{
    const auto sites = sitesViewModel()->parkedSites();
    for (const auto &site : sites) {
        if (site->path() != m_id)
            continue;
        SiteConfiguration *other = site->configuration().get();
        if (!other || other->favorite() == m_favorite)
            return;
        other->setFavorite(m_favorite);
        return;
    }
}

namespace {
struct PlistFree { void operator()(plist_t p) const { if (p) plist_free(p); } };
using PlistPtr = std::unique_ptr<void, PlistFree>;
}

std::expected<QList<std::shared_ptr<SiteConfiguration>>, QString> SiteConfiguration::decodeList(const QByteArray &bytes)
{
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    PlistPtr root(raw);
    if (!raw)
        return std::unexpected(QStringLiteral("not a property list"));
    if (plist_get_node_type(raw) != PLIST_ARRAY)
        return std::unexpected(QStringLiteral("the root is not an array"));

    QList<std::shared_ptr<SiteConfiguration>> out;
    const uint32_t n = plist_array_get_size(raw);
    for (uint32_t i = 0; i < n; ++i) {
        plist_t item = plist_array_get_item(raw, i);
        if (plist_get_node_type(item) != PLIST_DICT)
            return std::unexpected(QStringLiteral("element %1 is not a dictionary").arg(i));
        plist_t idNode = plist_dict_get_item(item, "id");
        plist_t favNode = plist_dict_get_item(item, "favorite");
        if (!idNode || plist_get_node_type(idNode) != PLIST_STRING)
            return std::unexpected(QStringLiteral("element %1: \"id\" missing or not a string").arg(i));
        if (!favNode || plist_get_node_type(favNode) != PLIST_BOOLEAN)
            return std::unexpected(QStringLiteral("element %1: \"favorite\" missing or not a boolean").arg(i));
        // By pointer and length: plist_get_string_val aborts on a string holding a NUL.
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(idNode, &length);
        const QString id = s ? QString::fromUtf8(s, qsizetype(length)) : QString();
        // No folder path holds a NUL, and the list could not be written back with one.
        if (id.contains(QChar(0)))
            return std::unexpected(QStringLiteral("element %1: \"id\" holds a NUL character").arg(i));
        uint8_t fav = 0;
        plist_get_bool_val(favNode, &fav);
        out << std::make_shared<SiteConfiguration>(id, fav != 0);
    }
    return out;
}

QByteArray SiteConfiguration::encodeList(const QList<std::shared_ptr<SiteConfiguration>> &records)
{
    PlistPtr root(plist_new_array());
    for (const auto &r : records) {
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "id", plist_new_string(r->id().toUtf8().constData()));
        plist_dict_set_item(d, "favorite", plist_new_bool(r->favorite()));
        plist_array_append_item(root.get(), d);
    }
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.get(), &xml, &len);
    QByteArray out(xml, int(len));
    plist_to_xml_free(xml);
    return out;
}

} // namespace zenk
