#pragma once

#include <QtGlobal>

namespace zenk {

// The content offset that centres an item (its top and height in content coordinates)
// in a view of `viewHeight`, kept within the content: an item near either end is shown
// as near the middle as the content allows.
qreal centredScrollOffset(qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight);

// The content offset that brings an item into a view of `viewHeight` now at `offset`, with
// the least movement: unchanged while the item is wholly shown, else just far enough that
// it is (its top, when it is taller than the view); kept within the content.
qreal revealScrollOffset(qreal offset, qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight);

} // namespace zenk
