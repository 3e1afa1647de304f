/*
 * Puts the build's NIVO_REPORT_HOST macro behind a function for callers.
 */
#include "app/endpoints.h"

#ifndef NIVO_REPORT_HOST
#define NIVO_REPORT_HOST ""
#endif

namespace nivo {

const char* reportServerHost()
{
    return NIVO_REPORT_HOST;
}

}  // namespace nivo
