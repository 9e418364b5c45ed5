// Feeds arbitrary bytes to the "/payloads" batch and envelope decoder (checking that its
// fast readers agree with Qt's) and to the payload handling that follows it (kinds,
// dump store filing).
#include "api/DevtoolsDumpStore.h"
#include "api/DumpPayloadBatch.h"
#include "api/DumpPayloadInfo.h"
#include "api/DumpsQuery.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdlib>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto batch = zenk::DumpPayloadBatch::decode(bytes);
    // The fast reader must read every body as Qt's reader does.
    const auto reference = zenk::DumpPayloadBatch::decodeWithQt(bytes);
    if (batch.has_value() != reference.has_value() || (batch && !(*batch == *reference))
        || (!batch && batch.error() != reference.error()))
        std::abort();
    // So must the intake's reader, which keeps the payloads as UTF-8.
    const auto utf8 = zenk::DumpPayloadBatchUtf8::decode(bytes);
    if (utf8.has_value() != reference.has_value() || (!utf8 && utf8.error() != reference.error()))
        std::abort();
    if (utf8) {
        if (utf8->requestID != reference->requestID || utf8->request != reference->request
            || utf8->payloads.size() != reference->payloads.size())
            std::abort();
        for (qsizetype i = 0; i < utf8->payloads.size(); ++i) {
            if (utf8->payloads.at(i) != reference->payloads.at(i).toUtf8()) std::abort();
        }
    }
    if (!batch) {
        (void)zenk::DumpPayloadBatch::message(batch.error());
        return 0;
    }
    (void)zenk::isWebRequest(batch->request);
    static zenk::DevtoolsDumpStore store;
    QList<QJsonObject> objects;
    for (QString text : batch->payloads) {
        text.replace(u'+', u' ');
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        (void)zenk::DumpPayloadInfo::fromPayload(doc.isObject() ? std::optional(doc.object()) : std::nullopt);
        if (doc.isObject()) objects.append(doc.object());
    }
    store.record(objects, zenk::isWebRequest(batch->request), false);
    (void)zenk::filterDumpPayloads(store.allEntries(), QStringLiteral("queries"), 3);
    if (store.sequence() > 100000) store.clearAll();
    return 0;
}
