#include "CentredScroll.h"

#include <algorithm>

namespace zenk {

qreal centredScrollOffset(qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight)
{
    const qreal wanted = itemTop + itemHeight / 2 - viewHeight / 2;
    return std::max<qreal>(0, std::min(wanted, contentHeight - viewHeight));
}

qreal revealScrollOffset(qreal offset, qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight)
{
    qreal wanted = offset;
    if (itemTop < offset || itemHeight > viewHeight)
        wanted = itemTop;
    else if (itemTop + itemHeight > offset + viewHeight)
        wanted = itemTop + itemHeight - viewHeight;
    return std::max<qreal>(0, std::min(wanted, contentHeight - viewHeight));
}

} // namespace zenk
