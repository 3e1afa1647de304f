#include "app/endpoints.h"

#ifndef NIVO_UPDATE_HOST
#define NIVO_UPDATE_HOST ""
#endif
#ifndef NIVO_REPORT_HOST
#define NIVO_REPORT_HOST ""
#endif

namespace nivo {

String updateCheckUrl()
{
    String url;
    url.format("http://%s/data/update.php?p=nivo", NIVO_UPDATE_HOST);
    return url;
}

const char* reportServerHost()
{
    return NIVO_REPORT_HOST;
}

}  // namespace nivo
