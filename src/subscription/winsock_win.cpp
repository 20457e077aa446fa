#include <string>

#include "common/win32.h"
#include "subscription/winsock.h"

namespace nimbrel::winsock {
namespace {

struct AddrInfoDeleter {
  void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};

}  // namespace

bool ready() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

AddressList resolve_within(const ProbeTarget& target, int socktype, int protocol,
                           std::chrono::milliseconds limit) {
  const auto resolved =
      run_within<AddressList>(limit,
                              [host = win::wide(target.host), port = std::to_wstring(target.port),
                               literal = target.literal, socktype, protocol]() -> AddressList {
                                ADDRINFOW hints{};
                                hints.ai_family = AF_UNSPEC;
                                hints.ai_socktype = socktype;
                                hints.ai_protocol = protocol;
                                hints.ai_flags = literal ? AI_NUMERICHOST : 0;
                                ADDRINFOW* found = nullptr;
                                // The wide resolver, so that an internationalised host name reaches
                                // it intact.
                                if (GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found) != 0)
                                  return {};
                                return AddressList(found, AddrInfoDeleter());
                              });
  return resolved ? *resolved : nullptr;
}

timeval timeval_of(long long milliseconds) {
  return timeval{static_cast<long>(milliseconds / 1000),
                 static_cast<long>((milliseconds % 1000) * 1000)};
}

}  // namespace nimbrel::winsock
