// Feeds arbitrary bytes as a received message to the catcher's MIME conversion (a dry
// run: nothing is written). It must never fail, and the record it makes must survive
// its own JSON form unchanged, as the application decodes it.
#include "MimeConverter.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zenk;
using namespace zenk::mailserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReceivedMessage message;
    message.id = QStringLiteral("0123456789abcdef0123456789abcdef");
    message.received = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    message.mailFrom = QStringLiteral("a@x.test");
    message.rcptTo = {QStringLiteral("b@x.test")};
    message.raw = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto mail = convertMessage(message, QString());
    if (!mail) std::abort();
    const auto decoded = CDMailModel::decode(QJsonDocument(mail->toJson()).toJson(QJsonDocument::Compact));
    if (!decoded || !(*decoded == *mail)) std::abort();
    if (!parseMailDate(mail->date_formatted)) std::abort();
    return 0;
}
