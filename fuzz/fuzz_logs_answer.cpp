// Feeds arbitrary text as the logs tool's answer to the three decoders, then takes every
// decoded entry through the text forms the viewer shows: message key, raw text, origin,
// stack trace and its frames, and the Markdown handed to coding agents.
#include "capture/logs/LogRecords.h"
#include "capture/logs/LogsTool.h"
#include "capture/logs/StackFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zenk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)decodeCheckForLogs(output);
    if (const auto files = decodeReadLogs(output)) {
        for (const LogFile& file : *files) {
            if (file.size != file.size) std::abort(); // NaN never comes out of JSON numbers
        }
    }
    const QString sitePath = QStringLiteral("/home/dev/Sites/shop");
    for (const auto& fileName : {std::optional<QString>(), std::optional<QString>(QStringLiteral("torvane.log"))}) {
        const LogPage page = decodeReadLog(output, fileName);
        for (const LogEntry& entry : page.entries) {
            if (fileName && !entry.id.startsWith(*fileName + u'-')) std::abort();
            (void)entry.messageKey();
            (void)entry.rawText();
            if (const auto shown = entry.originDisplay(sitePath)) (void)shown->size();
            if (const auto origin = entry.originTarget()) {
                if (!origin->path.startsWith(u'/')) std::abort();
            }
            (void)entry.stackTraceText();
            (void)entry.stackFrames(sitePath);
            (void)entry.markdown(QStringLiteral("shop"), fileName, sitePath);
        }
    }
    return 0;
}
