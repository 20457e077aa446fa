#pragma once
// What of the machine's network is the user's: every adapter's addresses and routes but those of
// the client's own tunnel adapter, whose coming and going is no change of the user's network.

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// The tunnel adapter the TUN core creates (its "interface_name").
inline constexpr char kTunAdapterName[] = "Nimbrel";

/// One fact about one adapter: an address it holds or a route through it, as text.
struct AdapterFact {
  std::string adapter;
  std::string fact;
};

/// The facts of every adapter but `own`, in one text that is equal for equal networks whatever
/// order the system listed them in.
std::string user_network_view(std::vector<AdapterFact> facts, std::string_view own);

/// This machine's adapter facts now (system_events_linux.cpp, system_events_win.cpp).
std::vector<AdapterFact> current_adapter_facts();

}  // namespace nimbrel
