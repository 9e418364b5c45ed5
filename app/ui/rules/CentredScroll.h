#pragma once

#include <QtGlobal>

namespace zenk {

// The content offset that centres an item (its top and height in content coordinates)
// in a view of `viewHeight`, kept within the content: an item near either end is shown
// as near the middle as the content allows.
qreal centredScrollOffset(qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight);

} // namespace zenk
