#include "engine/network_view.h"

#include <algorithm>

namespace nimbrel {

std::string user_network_view(std::vector<AdapterFact> facts, std::string_view own) {
  std::erase_if(facts, [own](const AdapterFact& f) { return f.adapter == own; });
  std::sort(facts.begin(), facts.end(), [](const AdapterFact& a, const AdapterFact& b) {
    return a.adapter != b.adapter ? a.adapter < b.adapter : a.fact < b.fact;
  });
  std::string view;
  for (const auto& f : facts) view += f.adapter + " " + f.fact + "\n";
  return view;
}

}  // namespace nimbrel
