// The mails Zenk caught, read and deleted through the running Zenk's API.
#include "ApiClient.h"
#include "ApiCommands.h"

#include <QJsonArray>

namespace zenk::cli {

namespace {

// An entry with the name Ann and the address A becomes "Ann <A>", and one without a name is just
// A. A value that isn't an array gives an empty string, since toArray() then returns an empty
// array.
QString addresses(const QJsonValue &list)
{
    QStringList out;
    for (const QJsonValue &entry : list.toArray()) {
        const QJsonObject a = entry.toObject();
        const QString name = a.value(QStringLiteral("name")).toString();
        const QString address = a.value(QStringLiteral("address")).toString();
        out << (name.isEmpty() ? address : name + QStringLiteral(" <") + address + QLatin1Char('>'));
    }
    return out.join(QStringLiteral(", "));
}

// A missing key or a value that isn't a string gives an empty string, so callers that must tell a
// null apart test isString() themselves.
QString text(const QJsonObject &o, const char *key) { return o.value(QString::fromLatin1(key)).toString(); }

} // namespace

int cmdMailList(const Arguments &a)
{
    // The question mark is added only when the query has content, so a list without filters asks
    // for plain /cli/mail.
    const QString query = optionQuery(a, {"mailbox", "to", "from", "subject", "since", "limit"});
    return answerCommand(a, "GET", QStringLiteral("/cli/mail") + (query.isEmpty() ? QString() : QLatin1Char('?') + query), {},
                         [](const QJsonValue &value) {
                             const QJsonArray mails = value.toArray();
                             // There is no return after the message, as the loop below does
                             // nothing for an empty array.
                             if (mails.isEmpty())
                                 out(QStringLiteral("No mails."));
                             for (const QJsonValue &entry : mails) {
                                 const QJsonObject m = entry.toObject();
                                 const QString date = m.value(QStringLiteral("date")).isString() ? text(m, "date")
                                                                                                 : QStringLiteral("(no date)");
                                 out(text(m, "id") + QStringLiteral("  ") + date + QStringLiteral("  [") + text(m, "mailbox")
                                     + QStringLiteral("]  ") + addresses(m.value(QStringLiteral("from"))) + QStringLiteral("  ")
                                     + text(m, "subject"));
                             }
                         });
}

int cmdMailRead(const Arguments &a)
{
    // An empty id is refused too, because it would leave the path at /cli/mail/ with no mail
    // named.
    if (a.positional.size() != 1 || a.positional.first().isEmpty()) {
        err(QStringLiteral("Usage: zenk mail:read <id> [--html|--raw|--json]"));
        return 1;
    }
    // The lambda holds `a` by reference, so it may run only while this function's caller still
    // keeps the arguments alive. The id is encoded by queryValue() before it joins the path.
    return answerCommand(a, "GET", QStringLiteral("/cli/mail/") + queryValue(a.positional.first()), {}, [&a](const QJsonValue &value) {
        const QJsonObject m = value.toObject();
        // These two print the chosen part alone, without the header lines, so the output can go
        // straight into a file. With both options given, --raw wins.
        if (a.has(QStringLiteral("raw")) || a.has(QStringLiteral("html"))) {
            out(text(m, a.has(QStringLiteral("raw")) ? "raw" : "html"));
            return;
        }
        QStringList lines{QStringLiteral("From: ") + addresses(m.value(QStringLiteral("from"))),
                          QStringLiteral("To: ") + addresses(m.value(QStringLiteral("to")))};
        if (!m.value(QStringLiteral("cc")).toArray().isEmpty())
            lines << QStringLiteral("Cc: ") + addresses(m.value(QStringLiteral("cc")));
        lines << QStringLiteral("Date: ") + (m.value(QStringLiteral("date")).isString() ? text(m, "date") : QStringLiteral("(none)"))
              << QStringLiteral("Subject: ") + text(m, "subject") << QStringLiteral("Mailbox: ") + text(m, "mailbox");
        for (const QJsonValue &entry : m.value(QStringLiteral("attachments")).toArray()) {
            const QJsonObject at = entry.toObject();
            // arg() applies to the literal with "bytes" alone, so a %1 in a file name or content
            // type stays as it is. toInteger() keeps 64 bits, where toInt() would give 0 for a
            // size beyond int.
            lines << QStringLiteral("Attachment: ") + text(at, "filename") + QStringLiteral(" (") + text(at, "contentType")
                         + QStringLiteral(", %1 bytes) ").arg(at.value(QStringLiteral("size")).toInteger()) + text(at, "path");
        }
        const QString body = text(m, "text");
        // The empty string makes the blank line between the headers and the body.
        lines << QString() << (body.isEmpty() ? QStringLiteral("(no plain-text part; see it with --html)") : body);
        out(lines.join(QLatin1Char('\n')));
    });
}

int cmdMailboxes(const Arguments &a)
{
    return answerCommand(a, "GET", QStringLiteral("/cli/mailboxes"), {}, [](const QJsonValue &value) {
        const QJsonArray boxes = value.toArray();
        if (boxes.isEmpty())
            out(QStringLiteral("No mails."));
        for (const QJsonValue &entry : boxes) {
            const QJsonObject box = entry.toObject();
            const int count = box.value(QStringLiteral("count")).toInt();
            // One mail gives "shop: 1 mail", while none or two give "shop: 0 mails" and "shop: 2
            // mails". The latest date is added only if the answer has it as a string.
            QString line = text(box, "name") + QStringLiteral(": %1 ").arg(count)
                           + (count == 1 ? QStringLiteral("mail") : QStringLiteral("mails"));
            if (box.value(QStringLiteral("latest")).isString())
                line += QStringLiteral(", latest ") + text(box, "latest");
            out(line);
        }
    });
}

int cmdMailDelete(const Arguments &a)
{
    // Stays empty unless the arguments fit just one way of choosing mails, and an empty selection
    // sends no request. An id together with --all, for example, fits no branch and ends at the
    // usage line.
    QJsonObject selection;
    if (a.positional.size() == 1 && !a.has(QStringLiteral("mailbox")) && !a.has(QStringLiteral("all")))
        selection.insert(QStringLiteral("id"), a.positional.first());
    else if (a.positional.isEmpty() && !a.option(QStringLiteral("mailbox")).isEmpty() && !a.has(QStringLiteral("all")))
        selection.insert(QStringLiteral("mailbox"), a.option(QStringLiteral("mailbox")));
    else if (a.positional.isEmpty() && !a.has(QStringLiteral("mailbox")) && a.has(QStringLiteral("all")))
        selection.insert(QStringLiteral("all"), true);
    // `--mailbox=` with no name ends here as well: the second branch needs a name and the third
    // needs the option to be absent, so an empty name can't turn into deleting everything.
    if (selection.isEmpty()) {
        err(QStringLiteral("Usage: zenk mail:delete <id> | --mailbox=<name> | --all"));
        return 1;
    }
    // The selection travels as the body of the request, with a single key: id, mailbox or all. The
    // number printed is the one the API answers with, and a missing number reads as 0.
    return answerCommand(a, "POST", QStringLiteral("/cli/mail/delete"), selection, [](const QJsonValue &value) {
        const int deleted = value.toObject().value(QStringLiteral("deleted")).toInt();
        out(QStringLiteral("Deleted %1 ").arg(deleted) + (deleted == 1 ? QStringLiteral("mail.") : QStringLiteral("mails.")));
    });
}

} // namespace zenk::cli
