#include "studio/StudioToolUpdates.h"

namespace zenk {

StudioToolUpdates& StudioToolUpdates::hooks()
{
    static StudioToolUpdates instance;
    return instance;
}

} // namespace zenk
