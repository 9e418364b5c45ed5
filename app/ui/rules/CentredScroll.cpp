#include "CentredScroll.h"

#include <algorithm>

namespace zenk {

qreal centredScrollOffset(qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight)
{
    const qreal wanted = itemTop + itemHeight / 2 - viewHeight / 2;
    return std::max<qreal>(0, std::min(wanted, contentHeight - viewHeight));
}

} // namespace zenk
