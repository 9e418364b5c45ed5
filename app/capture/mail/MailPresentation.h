#pragma once

#include "capture/mail/MailRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace zenk {

// The rules of the mail window's texts and orders, apart from any view.

// The list row's date: "–" without a date, "HH:mm" for a date of today (local time),
// else "dd.MM.yyyy".
QString listDate(const std::optional<QDateTime>& date, const QDateTime& now = QDateTime::currentDateTime());
// The detail's date: "dd.MM.yyyy, HH:mm" in local time, "–" without a date.
QString formattedDate(const std::optional<QDateTime>& date);
// "<n> Bytes" up to 1024, else "<n / 1024> KB"; a text that is not a signed decimal
// 64-bit integer counts as 0.
QString formattedSize(const std::optional<QString>& size);
// The symbol of an attachment's content type: "photo" for image*, "doc.plaintext" for
// text* (case-sensitive), none otherwise.
std::optional<QString> attachmentIconName(const std::optional<QString>& contentType);

// The list row's first line: the address of the first "from" address, or "–".
QString rowSender(const StoredMail& mail);
// The subject, or "–".
QString rowSubject(const StoredMail& mail);

// Every address sorted by address (plain comparison), and the kinds taken from it.
QList<StoredMail::Address> sortedAddresses(const StoredMail& mail);
QList<StoredMail::Address> addressesOfType(const StoredMail& mail, const QString& type);
// The first "from" of the sorted addresses.
std::optional<StoredMail::Address> mailSender(const StoredMail& mail);
QList<StoredMail::Attachment> sortedAttachments(const StoredMail& mail);
// Header records sorted by key in plain string order (upper case before lower case).
QList<StoredMail::Header> sortedHeaders(const StoredMail& mail);

// The product's page on catching mail (the empty states' "Documentation" and "Learn more").
QUrl mailDocumentationUrl();

// The .env lines that point a project's mailer at the catcher.
QString mailEnvSettingsText(qint64 smtpPort, bool trailingNewline);

// What restoring the saved split-view frames does: hidden flags set at once and the
// divider positions requested afterwards, in entry order.
struct SplitViewRestore {
    QList<std::pair<int, bool>> hidden;
    QList<std::pair<int, double>> dividers;
};
// Reads the stored value of "NSSplitView Subview Frames <name>": a list of texts
// "x, y, width, height, hidden[, ...]". A non-text entry is skipped (its index still
// counts); an entry of fewer than five fields ends the restore.
SplitViewRestore restoreSplitViewFrames(const QVariant& stored, bool vertical);
// The entry a pane writes: "x, y, width, height, YES|NO".
QString splitViewFrameEntry(double x, double y, double width, double height, bool hidden);

// What the body view shows: the HTML body, else the plain-text body as escaped HTML
// (the catcher's text-as-HTML form, made here when a mail lacks it) in plainTextBodyPage,
// else nothing.
QString mailBodyHtml(const StoredMail& mail);
// A plain-text body's escaped HTML as a page of its own: in the monospaced font mail
// programs use for text (the web view's default is a serif), inset from the view's edges
// by the 30 points the header above it keeps.
QString plainTextBodyPage(const QString& textHtml);

// The scheme of a mail's inline parts ("cid:<Content-ID>") and the one the body page is
// given as its base, whose host names the mail whose parts the page may show.
inline constexpr char mailPartScheme[] = "cid";
inline constexpr char mailPageScheme[] = "zenk-mail";

// The mail body's web view loads the mail's own HTML and nothing from anywhere else:
// only data:, about:, blob: and the mail's own cid: parts pass (no remote images, no
// files, no scripts' hosts).
bool mailBodyAllowsRequest(const QUrl& url);
// Navigation inside the body: a clicked link with a URL is cancelled (and handed to the
// desktop by the view when mailLinkOpensOnDesktop); any other navigation stays when the
// view shows it itself (the mail's HTML, web pages whose loads the profile blocks) and is
// cancelled otherwise, since the web engine would hand its scheme to the desktop.
bool mailBodyKeepsNavigation(bool linkClicked, const QUrl& url);
// Whether a link clicked in a mail may go to the desktop: web pages (http, https) and
// mail addresses (mailto) only. Anyone can send a mail, and another scheme would let it
// open a local file, a network share or an application's own actions (file:, smb:,
// zenk:, javascript:, data: ...).
bool mailLinkOpensOnDesktop(const QUrl& url);

} // namespace zenk
