// Feeds arbitrary bytes to the embedded property-list reader: as a property list (XML
// or binary) to the generic reader and to the helper's info and service list decoders,
// and, when the bytes look like an ELF file, through the section reader first, the way
// the helper reads a connecting client's executable.
#include "platform/helperproto/ClientRequirement.h"
#include "platform/helperproto/EmbeddedPropertyList.h"
#include "platform/helperproto/HelperToolInfoPropertyList.h"
#include "platform/helperproto/HelperToolLaunchdPropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

using namespace zenk;

namespace {

void readList(const QByteArray& bytes)
{
    const auto generic = parsePropertyList(bytes);
    const auto dictionary = parsePropertyListDictionary(bytes);
    // Both readers agree: a top-level dictionary is one for either of them.
    if (dictionary && (!generic || generic->toMap() != *dictionary)) std::abort();
    if (dictionary) {
        for (const QString& key : dictionary->keys()) (void)propertyListString(*dictionary, key);
    }
    if (const auto keys = propertyListDictKeys(bytes, QStringLiteral("MachServices")); keys && dictionary) {
        // File order holds the same keys as the sorted map.
        const QVariantMap services = dictionary->value(QStringLiteral("MachServices")).toMap();
        if (keys->size() < services.size()) std::abort();
        for (const QString& key : *keys) {
            if (!services.contains(key)) std::abort();
        }
    }
    if (const auto info = HelperToolInfoPropertyList::decode(bytes)) {
        for (const QString& text : info->authorizedClients) {
            if (const auto requirement = ClientRequirement::parse(text)) {
                const auto again = ClientRequirement::parse(requirement->text());
                if (!again || again->text() != requirement->text()) std::abort();
            }
        }
    }
    (void)HelperToolLaunchdPropertyList::decode(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!bytes.startsWith("\x7f" "ELF")) {
        readList(bytes);
        return 0;
    }
    const int fd = ::memfd_create("fuzz-elf", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (::write(fd, data, size) != ssize_t(size)) std::abort();
    for (const EmbeddedList list : {EmbeddedList::info, EmbeddedList::launchd}) {
        const auto section = readEmbeddedPropertyList(fd, list);
        if (section) readList(*section);
    }
    ::close(fd);
    return 0;
}
