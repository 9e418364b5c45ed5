#include "studio/sitepanel/PageScraping.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace zenk::sitepanel {

namespace {

QString scanned(const QString& html)
{
    constexpr int limit = 65536;
    if (html.size() <= limit) return html;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, html);
    int count = 0;
    qsizetype position = 0;
    while (count < limit) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) return html;
        position = next;
        ++count;
    }
    return html.left(position);
}

std::optional<QString> attribute(const QString& tag, const QString& name)
{
    const QRegularExpression pattern(QStringLiteral("\\b") + name + QStringLiteral("\\s*=\\s*(\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(tag);
    if (!match.hasMatch()) return std::nullopt;
    for (int group : {2, 3, 4})
        if (match.capturedStart(group) >= 0) return match.captured(group);
    return std::nullopt;
}

} // namespace

std::optional<QString> pageTitle(const QString& html)
{
    static const QRegularExpression title(QStringLiteral("<title[^>]*>([\\s\\S]*?)</title>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = title.match(scanned(html));
    if (!match.hasMatch()) return std::nullopt;
    QString text = match.captured(1);
    text.replace(QLatin1String("&amp;"), QLatin1String("&"))
        .replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&apos;"), QLatin1String("'"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    text.replace(spaces, QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text.left(120);
}

std::optional<QString> faviconUrl(const QString& html, const QUrl& base)
{
    static const QRegularExpression link(QStringLiteral("<link\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    std::optional<QString> best;
    bool bestIsTouch = false;
    auto it = link.globalMatch(scanned(html));
    while (it.hasNext()) {
        const QString tag = it.next().captured(0);
        const auto rel = attribute(tag, QStringLiteral("rel"));
        if (!rel || !rel->toLower().contains(QLatin1String("icon"))) continue;
        auto href = attribute(tag, QStringLiteral("href"));
        if (!href) continue;
        const QString trimmed = href->trimmed();
        if (trimmed.isEmpty()) continue;
        const bool touch = rel->toLower().contains(QLatin1String("apple-touch-icon"));
        if (!best || (bestIsTouch && !touch)) {
            best = trimmed;
            bestIsTouch = touch;
        }
    }
    if (!best) return std::nullopt;
    const QUrl reference(*best);
    if (!reference.isValid()) return best;
    const QUrl resolved = base.resolved(reference);
    return resolved.isValid() && !resolved.isRelative() ? resolved.toString() : *best;
}

bool isLocalPageUrl(const QUrl& url, const QString& tld)
{
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    if (!address.isNull()) return address.isLoopback();
    return !tld.isEmpty() && host.endsWith(QLatin1Char('.') + tld.toLower()) && host.size() > tld.size() + 1;
}

} // namespace zenk::sitepanel
