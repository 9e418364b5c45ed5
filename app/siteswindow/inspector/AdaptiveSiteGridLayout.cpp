/*
 * Works out how many card columns fit a width and where each card goes. Measuring and placing take
 * the same path: the width is cleaned, turned into columns and then into row heights, so size and
 * frames agree when both get the same width. A positive availableWidth overrides the passed width
 * when columns are counted.
 */
#include "siteswindow/inspector/AdaptiveSiteGridLayout.h"

#include <algorithm>
#include <cmath>

namespace zenk {

AdaptiveSiteGridLayout::Columns AdaptiveSiteGridLayout::columns(double referenceWidth) const
{
    const double candidate = availableWidth > 0 ? availableWidth : referenceWidth;
    // An infinite or non-positive width falls back to one minimum card, so the division below
    // works on a finite number.
    const double usable =
        std::isfinite(candidate) && candidate > 0 ? std::max(candidate, minimumCardWidth) : minimumCardWidth;
    // The added spacing makes up for the last column having no gap after it. With minimum 220 and
    // spacing 24, a width of 708 gives 732 / 244 = 3 columns of 220, while 700 gives 2 columns of
    // (700 - 24) / 2 = 338.
    int count = int(std::trunc((usable + spacing) / (minimumCardWidth + spacing)));
    count = std::max(count, 1);
    count = std::min(count, maximumColumnCount);
    const double width = std::max((usable - spacing * (count - 1)) / count, minimumCardWidth);
    return {count, width};
}

double AdaptiveSiteGridLayout::referenceFrom(std::optional<double> width) const
{
    if (width && std::isfinite(*width) && *width > 0)
        return std::max(*width, minimumCardWidth);
    return minimumCardWidth;
}

QList<double> AdaptiveSiteGridLayout::rowHeights(int cardCount, const Columns& columns, const CardHeight& height) const
{
    QList<double> rows;
    for (int start = 0; start < cardCount; start += columns.count) {
        double tallest = 0;
        for (int i = start; i < std::min(start + columns.count, cardCount); ++i)
            tallest = std::max(tallest, height ? height(i, columns.cardWidth) : 0.0);
        rows << tallest;
    }
    return rows;
}

QSizeF AdaptiveSiteGridLayout::sizeThatFits(std::optional<double> proposedWidth, int cardCount,
                                            const CardHeight& height) const
{
    const double reference = referenceFrom(proposedWidth);
    if (cardCount <= 0)
        return QSizeF(0, 0);
    const QList<double> rows = rowHeights(cardCount, columns(reference), height);
    double total = 0;
    // Gaps lie only between rows: heights 100 and 120 with spacing 16 total 236.
    for (qsizetype i = 0; i < rows.size(); ++i)
        total += rows.at(i) + (i + 1 < rows.size() ? spacing : 0);
    return QSizeF(reference, total);
}

QList<QRectF> AdaptiveSiteGridLayout::place(const QRectF& bounds, int cardCount, const CardHeight& height) const
{
    QList<QRectF> frames;
    if (cardCount <= 0)
        return frames;
    const Columns cols = columns(referenceFrom(bounds.width()));
    const QList<double> rows = rowHeights(cardCount, cols, height);
    double y = bounds.top();
    for (int index = 0; index < cardCount; ++index) {
        const int row = index / cols.count;
        const int column = index % cols.count;
        frames << QRectF(bounds.left() + column * (cols.cardWidth + spacing), y, cols.cardWidth, rows.at(row));
        // Cards of one row share y, so it moves down only after the row's last card.
        if (column == cols.count - 1 || index == cardCount - 1)
            y += rows.at(row) + spacing;
    }
    return frames;
}

} // namespace zenk
