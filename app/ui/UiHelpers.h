#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>



namespace zenk {

// The texts and small decisions the shared components ask for while they lay out:
// disclosure labels, relative-time phrases, the source view's HTML and palette colours.
class UiHelpers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit UiHelpers(QObject* parent = nullptr) : QObject(parent) {}

    // "Collapse <title>" / "Expand <title>".
    Q_INVOKABLE QString disclosureHelp(const QString& title, bool isExpanded) const;
    Q_INVOKABLE bool disclosureShowsCount(int count, bool isExpanded) const;
    // "⌄ <title>" / "› <title>".
    Q_INVOKABLE QString disclosureTitle(const QString& title, bool isExpanded) const;
    // "3 days ago", "just now"; "" when the timestamp has neither accepted form.
    Q_INVOKABLE QString relativeTimeAgo(const QString& timestamp) const;
    Q_INVOKABLE QString sourceViewHtml(const QString& sourceCode) const;
    // The palette colour of a name ("red" … "gray"), transparent for "clear" or none.
    Q_INVOKABLE QColor paletteColor(const QString& name, bool dark) const;
    // `text`, darkened or lightened until it reads on `background` with at least
    // `minimumContrast` (palette::readableOn).
    Q_INVOKABLE QColor readableOn(const QColor& text, const QColor& background, double minimumContrast) const;
    // An image among the resources' icons ("ZenkIcon"), as a file URL; empty when absent.
    Q_INVOKABLE QUrl resourceIcon(const QString& name) const;
    // Scrolls a Flickable by a wheel step (pixel delta when the device gives one, else
    // the angle in the desktop's lines per notch), kept inside its content; returns the
    // new content position, or -1 without a Flickable.
    Q_INVOKABLE double scrollFlickable(QObject* flickable, int angleDeltaY, int pixelDeltaY) const;
    // The first item named `objectName` among `root` and the items drawn inside it, depth
    // first in drawing order; null when there is none (a row a view has not made yet).
    Q_INVOKABLE QObject* findItem(QObject* root, const QString& objectName) const;
    // Scrolls a Flickable so that the first item named `objectName` in its content sits
    // in its middle, as far as the content allows: through `animation` (its "to" set, then
    // restarted) when one is given, else by setting the content position. False, and
    // nothing moved, when there is no such item (or no name, or no Flickable).
    Q_INVOKABLE bool scrollToItem(QObject* flickable, const QString& objectName, QObject* animation = nullptr) const;
    // Scrolls a Flickable just far enough that `item`, drawn inside its content, is wholly
    // shown (the control the keyboard focus moved to); false, and nothing moved, for an
    // item outside the content or already shown.
    Q_INVOKABLE bool revealItem(QObject* flickable, QObject* item) const;
    // The object name of the child of `container` drawn at `point` of `from` (the topmost
    // visible one); "" over none.
    Q_INVOKABLE QString childNameAt(QObject* container, QObject* from, QPointF point) const;
    static double scrolledContentY(double contentY, double originY, double contentHeight, double viewHeight,
                                   int angleDeltaY, int pixelDeltaY, int wheelScrollLines);
    // Whether the smoke shader was compiled into this build.
    Q_INVOKABLE bool smokeShaderAvailable() const;
};

} // namespace zenk
