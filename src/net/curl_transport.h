#pragma once

#include <string>

#include "net/http_client.h"

namespace nimbrel {

struct CurlTransportOptions {
  /// Trust anchors in a PEM file, replacing the system store; empty for the system store. Only
  /// tests and demo builds (the build setting NIMBREL_EXTRA_CA_FILE) set it.
  std::string ca_file{};
  /// The product's limits; tests shorten them to meet them quickly.
  HttpLimits limits{};
};

/// The libcurl transport behind make_system_http_transport.
HttpTransport make_curl_transport(CurlTransportOptions options = {});

}  // namespace nimbrel
