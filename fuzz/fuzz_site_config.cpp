// Feeds arbitrary bytes to the readers of the sites' configuration records: config.json
// of the site configuration folder and the favourites list (sites.plist). What either
// reader accepts must be written back to a form it reads as the same record.
#include "sites/KestroConfig.h"
#include "sites/SiteConfiguration.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zenk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto config = KestroConfig::fromJson(bytes)) {
        const auto again = KestroConfig::fromJson(config->toJson());
        if (!again || !(*again == *config)) std::abort();
    }
    if (const auto records = SiteConfiguration::decodeList(bytes)) {
        const auto again = SiteConfiguration::decodeList(SiteConfiguration::encodeList(*records));
        if (!again || again->size() != records->size()) std::abort();
        for (qsizetype i = 0; i < records->size(); ++i) {
            if (again->at(i)->id() != records->at(i)->id() || again->at(i)->favorite() != records->at(i)->favorite())
                std::abort();
        }
    }
    return 0;
}
