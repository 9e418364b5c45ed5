#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

namespace zenk {

// The grid of site cards: as many columns as the width allows, never narrower than the
// minimum card width and never more than the maximum count; cards leading-aligned.
struct AdaptiveSiteGridLayout {
    double minimumCardWidth = 200;
    int maximumColumnCount = 3;
    double availableWidth = 0; // 0 or less: not measured yet
    double spacing = 16;

    struct Columns {
        int count = 1;
        double cardWidth = 0;
    };
    // The column count and card width for a reference width (the proposal or the bounds).
    Columns columns(double referenceWidth) const;

    // Height of one card laid out at a given width.
    using CardHeight = std::function<double(int index, double width)>;
    // The size the grid needs for a proposed width (none: not proposed).
    QSizeF sizeThatFits(std::optional<double> proposedWidth, int cardCount, const CardHeight& height) const;
    // Where each card goes inside the bounds.
    QList<QRectF> place(const QRectF& bounds, int cardCount, const CardHeight& height) const;

private:
    double referenceFrom(std::optional<double> width) const;
    QList<double> rowHeights(int cardCount, const Columns& columns, const CardHeight& height) const;
};

} // namespace zenk
