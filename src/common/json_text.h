#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace nimbrel {

/// `value` as compact JSON text, exactly as nlohmann's dump(-1, ' ', ascii_only,
/// error_handler_t::replace) writes it, only much faster for long strings (the library writes
/// each escaped character through snprintf): a 10 MiB node list is answered in a fraction of
/// the time. `ascii_only` writes every character outside ASCII as \uXXXX (surrogate pairs
/// beyond the first plane); otherwise UTF-8 passes through. Text that is not valid UTF-8 is
/// written with U+FFFD in place of the invalid parts.
std::string dump_compact(const nlohmann::ordered_json& value, bool ascii_only);

}  // namespace nimbrel
