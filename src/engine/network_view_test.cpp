#include "engine/network_view.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(UserNetworkView, OnlyTheUsersAdaptersCountWhateverTheOrder) {
  const std::vector<AdapterFact> before = {{"eth0", "addr 10.0.0.2/24"},
                                           {"eth0", "route 0.0.0.0/0 via 10.0.0.1"}};
  // The tunnel adapter appearing, with its addresses and routes, listed first.
  std::vector<AdapterFact> with_tunnel = {{kTunAdapterName, "addr 172.19.0.1/30"},
                                          {"eth0", "route 0.0.0.0/0 via 10.0.0.1"},
                                          {kTunAdapterName, "route 0.0.0.0/1"},
                                          {"eth0", "addr 10.0.0.2/24"}};
  EXPECT_EQ(user_network_view(with_tunnel, kTunAdapterName),
            user_network_view(before, kTunAdapterName));
  // The user's own changes still show: a new address, another gateway, an adapter gone.
  const struct {
    const char* name;
    std::vector<AdapterFact> facts;
  } changes[] = {
      {"new address", {{"eth0", "addr 10.0.0.3/24"}, {"eth0", "route 0.0.0.0/0 via 10.0.0.1"}}},
      {"new gateway", {{"eth0", "addr 10.0.0.2/24"}, {"eth0", "route 0.0.0.0/0 via 10.0.0.9"}}},
      {"wifi instead", {{"wlan0", "addr 10.0.0.2/24"}, {"wlan0", "route 0.0.0.0/0 via 10.0.0.1"}}},
      {"offline", {}},
  };
  for (const auto& c : changes) {
    EXPECT_NE(user_network_view(c.facts, kTunAdapterName),
              user_network_view(before, kTunAdapterName))
        << c.name;
  }
}

}  // namespace
}  // namespace nimbrel
