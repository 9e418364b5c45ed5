/*
 * Turns stored mail records into the texts, orders and HTML that the mail window shows, and
 * decides which URLs the body view may load, navigate to or hand on. The functions keep no state
 * of their own and work on copies, so a mail's stored order is never changed. The sender and
 * address lists build on one sorted list, and the plain-text fallbacks of the body share one page
 * wrapper. Split-view frames are written and read here as well, so the writer's field order and
 * the reader's field indexes have to change together.
 */
#include "capture/mail/MailPresentation.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace zenk {

namespace {

const QString kDash = QStringLiteral("\u2013");

// The platform's string-to-boolean rule: after blanks, an optional sign and leading
// zeros, "y", "t" or a digit 1-9.
bool boolValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) ++i;
    while (i < text.size() && text.at(i) == u'0') ++i;
    // Nothing is left of an empty text, a bare sign or "000", and they count as false.
    if (i >= text.size()) return false;
    const QChar c = text.at(i).toLower();
    return c == u'y' || c == u't' || (c >= u'1' && c <= u'9');
}

// The numeric prefix of a text as a float, 0 without one.
double floatPrefix(const QString& text)
{
    // Text after the number is ignored: "12.5pt" gives 12.5 and ".5e2x" gives 50. The result
    // passes through float, so it carries single precision only.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const auto match = number.match(text);
    return match.hasMatch() ? double(float(match.captured(0).trimmed().toDouble())) : 0.0;
}

} // namespace

QString listDate(const std::optional<QDateTime>& date, const QDateTime& now)
{
    if (!date || !date->isValid()) return kDash;
    const QDateTime local = date->toLocalTime();
    // Both sides are converted to local time before the days are compared. At UTC+2 a mail of
    // 23:30 UTC belongs to the next local day and shows as "01:30" during that day.
    if (local.date() == now.toLocalTime().date()) return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("dd.MM.yyyy"));
}

QString formattedDate(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid()) return kDash;
    return date->toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
}

QString formattedSize(const std::optional<QString>& size)
{
    qint64 value = 0;
    if (size) {
        // The pattern refuses blanks around the digits, which toLongLong would accept. A number
        // too large for 64 bits passes the pattern but leaves `ok` false, so the value stays 0.
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        if (integer.match(*size).hasMatch()) {
            bool ok = false;
            const qint64 v = size->toLongLong(&ok);
            if (ok) value = v;
        }
    }
    // 1024 still reads "1024 Bytes". Above it the division drops the remainder, so both 1025 and
    // 2047 read "1 KB".
    if (value <= 1024) return QString::number(value) + QStringLiteral(" Bytes");
    return QString::number(value / 1024) + QStringLiteral(" KB");
}

std::optional<QString> attachmentIconName(const std::optional<QString>& contentType)
{
    if (!contentType) return std::nullopt;
    if (contentType->startsWith(QLatin1String("image"))) return QStringLiteral("photo");
    if (contentType->startsWith(QLatin1String("text"))) return QStringLiteral("doc.plaintext");
    return std::nullopt;
}

// Goes by the stored order and stops at the first "from", even when its address is empty.
// mailSender takes the first in sorted order instead, so the two can differ for a mail with
// several senders.
QString rowSender(const StoredMail& mail)
{
    for (const auto& a : mail.addresses) {
        if (a.type == QLatin1String("from")) return a.address.isEmpty() ? kDash : a.address;
    }
    return kDash;
}

QString rowSubject(const StoredMail& mail)
{
    return mail.subject && !mail.subject->isEmpty() ? *mail.subject : kDash;
}

QList<StoredMail::Address> sortedAddresses(const StoredMail& mail)
{
    QList<StoredMail::Address> list = mail.addresses;
    // The sort is stable, so entries with the same address keep their stored order.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    return list;
}

QList<StoredMail::Address> addressesOfType(const StoredMail& mail, const QString& type)
{
    QList<StoredMail::Address> out;
    for (const auto& a : sortedAddresses(mail)) {
        if (a.type == type) out.append(a);
    }
    return out;
}

std::optional<StoredMail::Address> mailSender(const StoredMail& mail)
{
    const auto from = addressesOfType(mail, QStringLiteral("from"));
    if (from.isEmpty()) return std::nullopt;
    return from.first();
}

QList<StoredMail::Attachment> sortedAttachments(const StoredMail& mail)
{
    QList<StoredMail::Attachment> list = mail.attachments;
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.filename < b.filename; });
    return list;
}

// Repeated keys, such as several Received headers, keep their stored order among themselves
// because the sort is stable.
QList<StoredMail::Header> sortedHeaders(const StoredMail& mail)
{
    QList<StoredMail::Header> list = mail.headers;
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return list;
}

QUrl mailDocumentationUrl()
{
    return QUrl(QStringLiteral("https://zenk.dev/docs/mail"));
}

QString mailEnvSettingsText(qint64 smtpPort, bool trailingNewline)
{
    // ${APP_NAME} is written out literally, for the project's own .env handling to fill in.
    const QStringList lines{QStringLiteral("MAIL_MAILER=smtp"), QStringLiteral("MAIL_HOST=127.0.0.1"),
                            QStringLiteral("MAIL_PORT=") + QString::number(smtpPort),
                            QStringLiteral("MAIL_USERNAME=\"${APP_NAME}\""), QStringLiteral("MAIL_ENCRYPTION=null")};
    return lines.join(u'\n') + (trailingNewline ? QStringLiteral("\n") : QString());
}

SplitViewRestore restoreSplitViewFrames(const QVariant& stored, bool vertical)
{
    SplitViewRestore out;
    // Any other type, a single text included, restores nothing.
    if (stored.typeId() != QMetaType::QStringList && stored.typeId() != QMetaType::QVariantList) return out;
    const QVariantList entries = stored.toList();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariant& entry = entries.at(i);
        if (entry.typeId() != QMetaType::QString) continue;
        // Splitting at comma and blank together leaves a comma inside a number alone: "10,5" stays
        // one field.
        const QStringList fields = entry.toString().split(QStringLiteral(", "));
        // Entries read before the short one are kept in the result.
        if (fields.size() < 5) break;
        // "0, 0, 200, 600, NO" as the first entry gives hidden (0, false) and a divider of 200
        // when `vertical` is set, else 600. Both lists carry the entry's index in the stored list,
        // so skipped entries do not shift later panes.
        out.hidden.append({int(i), boolValue(fields.at(4).toLower())});
        double size = 0;
        if (vertical) {
            size = floatPrefix(fields.at(2));
        } else {
            bool ok = false;
            size = QLocale().toDouble(fields.at(3), &ok);
            if (!ok) size = 0;
        }
        out.dividers.append({int(i), size});
    }
    return out;
}

QString splitViewFrameEntry(double x, double y, double width, double height, bool hidden)
{
    // The hidden flag has to stay the fifth field: restoreSplitViewFrames reads it by index, where
    // "YES" counts as true through its "y" and "NO" as false.
    return QStringLiteral("%1, %2, %3, %4, %5").arg(x).arg(y).arg(width).arg(height).arg(hidden ? QStringLiteral("YES") : QStringLiteral("NO"));
}

// A part that is present but empty counts as missing, so the next form is tried. HTML is returned
// as stored, while the two text forms are wrapped in a page; only the raw text still has to be
// converted first.
QString mailBodyHtml(const StoredMail& mail)
{
    if (mail.html && !mail.html->isEmpty()) return *mail.html;
    if (mail.textAsHtml && !mail.textAsHtml->isEmpty()) return plainTextBodyPage(*mail.textAsHtml);
    if (mail.text && !mail.text->isEmpty()) return plainTextBodyPage(textAsHtml(*mail.text));
    return {};
}

// `textHtml` has to be escaped already, since it goes into the page unchanged.
QString plainTextBodyPage(const QString& textHtml)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                          "body{margin:0;padding:16px 30px;font-family:monospace;font-size:13px;line-height:1.45;"
                          "overflow-wrap:anywhere}p{margin:0}"
                          "</style></head><body>")
           + textHtml + QStringLiteral("</body></html>");
}

bool mailBodyAllowsRequest(const QUrl& url)
{
    // A relative or empty URL has no scheme and is refused.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("data") || scheme == QLatin1String("about") || scheme == QLatin1String("blob")
           || scheme == QLatin1String(mailPartScheme);
}

bool mailBodyKeepsNavigation(bool linkClicked, const QUrl& url)
{
    // Tested before the click, so a clicked link without a URL stays in the view.
    if (url.isEmpty()) return true;
    if (linkClicked) return false;
    // The web engine hands a scheme it cannot show (a form sent to zenk:, say) to the
    // desktop itself once the navigation is allowed: only what the view shows stays.
    const QString scheme = url.scheme().toLower();
    // http and https stay as navigations although mailBodyAllowsRequest refuses them as requests.
    // A clicked link never gets this far.
    return mailBodyAllowsRequest(url) || scheme == QLatin1String(mailPageScheme) || scheme == QLatin1String("http")
           || scheme == QLatin1String("https");
}

bool mailLinkOpensOnDesktop(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // An invalid URL is refused whatever its scheme, and so is an empty one. A clicked https: link
    // is cancelled in the view and passes here; a file: link is cancelled and refused.
    return url.isValid()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

} // namespace zenk
