#include "api/curlinit.h"

#include "store/errors.h"

#include <curl/curl.h>

void tessalyCurlGlobalInit()
{
    // A function-local static is initialised exactly once even when several threads get here at once.
    static const CURLcode Result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (Result != CURLE_OK)
        throw TessalyError(QStringLiteral("libcurl could not be initialised"));
}
