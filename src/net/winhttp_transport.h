#pragma once

#include "net/http_client.h"

namespace nimbrel {

/// The WinHTTP transport behind make_system_http_transport, within `limits` (tests shorten them
/// to meet them quickly).
HttpTransport make_winhttp_transport(HttpLimits limits = {});

}  // namespace nimbrel
