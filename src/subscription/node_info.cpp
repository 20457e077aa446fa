#include "subscription/node_info.h"

#include <cstdio>

#include "common/json_input.h"

namespace nimbrel {

nlohmann::ordered_json node_to_json(const NodeInfo& node) {
  nlohmann::ordered_json out;
  out["name"] = node.name;
  out["flag"] = node.flag;
  out["server"] = node.server;
  out["port"] = node.port;
  out["uuid"] = node.uuid_or_password;
  out["sni"] = node.sni;
  out["proto"] = node.proto;
  out["cipher"] = node.cipher;
  if (!node.plugin.empty()) {
    out["plugin"] = node.plugin;
    out["plugin_opts"] = node.plugin_opts;
  }
  return out;
}

namespace {

Result<std::string> required_string(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Error{std::string("missing field `") + key + "`"};
  if (!it->is_string())
    return Error{std::string("invalid type for field `") + key + "`, expected a string"};
  return it->get<std::string>();
}

Result<uint16_t> required_port(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Error{std::string("missing field `") + key + "`"};
  const auto port = json_port(*it);
  if (!port)
    return Error{std::string("invalid value for field `") + key +
                 "`, expected an integer from 0 to 65535"};
  return *port;
}

Result<std::string> optional_string(const nlohmann::json& object, const char* key) {
  if (object.find(key) == object.end()) return std::string();
  return required_string(object, key);
}

}  // namespace

bool is_core_plugin(std::string_view name) {
  return name == "obfs-local" || name == "v2ray-plugin";
}

Result<NodeInfo> node_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return Error{"invalid type, expected a node object"};
  if (auto key = duplicated_key(value)) return Error{"duplicate field `" + *key + "`"};

  NodeInfo node;
  // Fields are read in declared order, so the error names the earliest bad key.
  for (auto [key, field] :
       {std::pair{"name", &node.name}, {"flag", &node.flag}, {"server", &node.server}}) {
    NIMBREL_TRY_ASSIGN(*field, required_string(value, key));
  }
  NIMBREL_TRY_ASSIGN(node.port, required_port(value, "port"));
  for (auto [key, field] : {std::pair{"uuid", &node.uuid_or_password},
                            {"sni", &node.sni},
                            {"proto", &node.proto},
                            {"cipher", &node.cipher}}) {
    NIMBREL_TRY_ASSIGN(*field, required_string(value, key));
  }
  NIMBREL_TRY_ASSIGN(node.plugin, optional_string(value, "plugin"));
  if (!node.plugin.empty() && !is_core_plugin(node.plugin)) {
    return Error{"invalid value for field `plugin`, expected \"obfs-local\" or \"v2ray-plugin\""};
  }
  NIMBREL_TRY_ASSIGN(node.plugin_opts, optional_string(value, "plugin_opts"));
  return node;
}

namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    char buf[16];
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 control characters (U+0080..U+009F) are escaped like the C0 ones.
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::string node_log_form(const NodeInfo& node) {
  std::string out = "NodeInfo { name: ";
  append_quoted(out, node.name);
  out += ", flag: ";
  append_quoted(out, node.flag);
  out += ", server: ";
  append_quoted(out, node.server);
  out += ", port: " + std::to_string(node.port);
  out += ", uuid: \"***\", sni: ";
  append_quoted(out, node.sni);
  out += ", proto: ";
  append_quoted(out, node.proto);
  out += ", cipher: ";
  append_quoted(out, node.cipher);
  if (!node.plugin.empty()) {
    out += ", plugin: ";
    append_quoted(out, node.plugin);
  }
  out += " }";
  return out;
}

}  // namespace nimbrel
