/*
 * Answers the views' helper calls without keeping state between them. The text and colour
 * functions forward to shared rule functions, while the scrolling ones read a Flickable's geometry
 * through its properties, compute a new offset and write it to contentY or hand it to an
 * animation. scrollToItem finds its item by name through findItem; revealItem is given the item
 * itself.
 */
#include "UiHelpers.h"

#include <QQuickItem>

#include "rules/CentredScroll.h"
#include "rules/RelativeTime.h"
#include "rules/SegmentedPickerRules.h"
#include "rules/SourceText.h"

#include "core/Paths.h"

#include <QFile>
#include <QGuiApplication>
#include <QStyleHints>

namespace zenk {

// The zenk:: prefix is needed here and in the forwards below: without it the name would resolve to
// this member, which would call itself endlessly.
QString UiHelpers::disclosureHelp(const QString& title, bool isExpanded) const { return zenk::disclosureHelp(title, isExpanded); }

QString UiHelpers::disclosureTitle(const QString& title, bool isExpanded) const { return zenk::disclosureTitle(title, isExpanded); }

bool UiHelpers::disclosureShowsCount(int count, bool isExpanded) const { return zenk::disclosureShowsCount(count, isExpanded); }

QString UiHelpers::relativeTimeAgo(const QString& timestamp) const { return zenk::relativeTimeAgo(timestamp).value_or(QString()); }

QString UiHelpers::sourceViewHtml(const QString& sourceCode) const { return zenk::sourceViewHtml(sourceCode); }

QColor UiHelpers::paletteColor(const QString& name, bool dark) const { return palette::color(name, dark); }

QColor UiHelpers::readableOn(const QColor& text, const QColor& background, double minimumContrast) const
{
    return palette::readableOn(text, background, minimumContrast);
}

QUrl UiHelpers::resourceIcon(const QString& name) const
{
    // A slash is refused so that the name stays a plain file name and cannot select another
    // folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    // The order matters: an SVG wins when both files exist.
    for (const char* extension : {".svg", ".png"}) {
        const QString path = Paths::resourcesDir() + QStringLiteral("/icons/") + name + QLatin1String(extension);
        if (QFile::exists(path))
            return QUrl::fromLocalFile(path);
    }
    return {};
}

double UiHelpers::scrolledContentY(double contentY, double originY, double contentHeight, double viewHeight,
                                   int angleDeltaY, int pixelDeltaY, int wheelScrollLines)
{
    constexpr double lineHeight = 20;
    // A notch is 120 angle units: with -120 and 3 lines the step is -60, so a contentY of 100
    // becomes 160. A pixel delta, when not zero, is used as it is.
    const double step = pixelDeltaY != 0 ? pixelDeltaY : angleDeltaY / 120.0 * wheelScrollLines * lineHeight;
    // Content shorter than the view gives an end equal to originY. This keeps the clamp's bounds
    // in order and the content at its top.
    const double end = originY + std::max(0.0, contentHeight - viewHeight);
    return std::clamp(contentY - step, originY, end);
}

double UiHelpers::scrollFlickable(QObject* flickable, int angleDeltaY, int pixelDeltaY) const
{
    if (!flickable)
        return -1;
    const double y = scrolledContentY(flickable->property("contentY").toDouble(), flickable->property("originY").toDouble(),
                                      flickable->property("contentHeight").toDouble(), flickable->property("height").toDouble(),
                                      angleDeltaY, pixelDeltaY, QGuiApplication::styleHints()->wheelScrollLines());
    flickable->setProperty("contentY", y);
    return y;
}

QObject* UiHelpers::findItem(QObject* root, const QString& objectName) const
{
    auto* item = qobject_cast<QQuickItem*>(root);
    if (!item)
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    // A child's whole subtree is searched before its next sibling, so with duplicate names the
    // earlier branch wins, even if its match lies deeper.
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (QObject* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

bool UiHelpers::scrollToItem(QObject* flickable, const QString& objectName, QObject* animation) const
{
    if (!flickable || objectName.isEmpty())
        return false;
    auto* content = flickable->property("contentItem").value<QQuickItem*>();
    auto* item = qobject_cast<QQuickItem*>(findItem(content, objectName));
    if (!item)
        return false;
    // Mapping into the content item gives a position that does not depend on the current scroll
    // offset.
    const double y = centredScrollOffset(item->mapToItem(content, QPointF(0, 0)).y(), item->height(),
                                         flickable->property("height").toDouble(),
                                         flickable->property("contentHeight").toDouble());
    if (!animation) {
        flickable->setProperty("contentY", y);
        return true;
    }
    // The target must be set before the restart, so that the run heads for the new offset.
    animation->setProperty("to", y);
    return QMetaObject::invokeMethod(animation, "restart");
}

bool UiHelpers::revealItem(QObject* flickable, QObject* item) const
{
    auto* shown = qobject_cast<QQuickItem*>(item);
    auto* content = flickable ? flickable->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!shown || !content || !content->isAncestorOf(shown))
        return false;
    const double offset = flickable->property("contentY").toDouble();
    const double y = revealScrollOffset(offset, shown->mapToItem(content, QPointF(0, 0)).y(), shown->height(),
                                        flickable->property("height").toDouble(),
                                        flickable->property("contentHeight").toDouble());
    // qFuzzyCompare is unreliable when one value is zero, so both are shifted by 1: offsets of 0
    // and 0 are compared as 1 and 1.
    if (qFuzzyCompare(y + 1, offset + 1))
        return false;
    flickable->setProperty("contentY", y);
    return true;
}

QString UiHelpers::childNameAt(QObject* container, QObject* from, QPointF point) const
{
    auto* parent = qobject_cast<QQuickItem*>(container);
    auto* origin = qobject_cast<QQuickItem*>(from);
    if (!parent || !origin)
        return {};
    // childAt expects the container's own coordinates, so the point is first mapped from the item
    // it was given in. Only direct children are considered.
    const QPointF local = origin->mapToItem(parent, point);
    const QQuickItem* child = parent->childAt(local.x(), local.y());
    return child ? child->objectName() : QString();
}

// Fixed at compile time by the macro, so the answer cannot change while the program runs.
bool UiHelpers::smokeShaderAvailable() const
{
#ifdef ZENK_UI_HAS_SMOKE_SHADER
    return true;
#else
    return false;
#endif
}

} // namespace zenk
