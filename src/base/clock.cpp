/*
 * Holds the one SystemClock, created on the first call and shared by its callers.
 */
#include "base/clock.h"

namespace nivo {

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace nivo
