/*
 * Decides which what's-new edition an update calls for by comparing version numbers.
 * dueWhatsNewEdition() walks the editions in order, testing the running version and then the last
 * seen one against whatsNewEditionVersion(). Both tests go through isVersionLowerThan(), which
 * turns each text into a list of numbers. Nothing is stored here, so the caller keeps the last
 * seen version.
 */
#include "whatsnew/WhatsNewEdition.h"

#include <QStringList>

#include <array>

namespace zenk {

QString whatsNewEditionVersion(WhatsNewEdition edition)
{
    return edition == WhatsNewEdition::zenk2 ? QStringLiteral("2.0.0") : QStringLiteral("2.1.0");
}

namespace {

// The value of the part's leading digits; 0 without any, or when they overflow.
qulonglong leadingNumber(const QString& part)
{
    qsizetype digits = 0;
    while (digits < part.size() && part.at(digits) >= u'0' && part.at(digits) <= u'9')
        ++digits;
    bool ok = false;
    // An empty run of digits fails the conversion too, so "beta" and an overflowing number both
    // end as 0.
    const qulonglong value = part.left(digits).toULongLong(&ok);
    return ok ? value : 0;
}

QList<qulonglong> versionParts(const QString& version)
{
    QList<qulonglong> parts;
    for (const QString& part : version.split(u'.', Qt::SkipEmptyParts))
        parts << leadingNumber(part);
    return parts;
}

} // namespace

bool isVersionLowerThan(const QString& version, const QString& other)
{
    const QList<qulonglong> a = versionParts(version);
    const QList<qulonglong> b = versionParts(other);
    // The shorter list is padded with zeros: "2.1" equals "2.1.0", while "2.10.0" is above "2.9.0"
    // because 10 > 9.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qulonglong left = i < a.size() ? a.at(i) : 0;
        const qulonglong right = i < b.size() ? b.at(i) : 0;
        if (left != right)
            return left < right;
    }
    return false;
}

std::optional<WhatsNewEdition> dueWhatsNewEdition(const QString& appVersion, const std::optional<QString>& lastSeen,
                                                  const std::function<bool()>& onboardingCompleted)
{
    for (const WhatsNewEdition edition : std::array{WhatsNewEdition::zenk2, WhatsNewEdition::studio}) {
        const QString version = whatsNewEditionVersion(edition);
        if (isVersionLowerThan(appVersion, version))
            continue;
        // With 2.1.0 running and "2.0.0" last seen, the tour is skipped here and the Studio
        // edition is due.
        if (lastSeen && !isVersionLowerThan(*lastSeen, version))
            continue;
        // An empty callback counts as onboarding not completed.
        if (onboardingCompleted && onboardingCompleted())
            return edition;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace zenk
