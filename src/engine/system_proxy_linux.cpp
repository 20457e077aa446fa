// Linux: the desktop-wide proxy lives in GSettings, schema org.gnome.system.proxy, which GNOME,
// GIO's proxy resolver and most toolkits read.

#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/glib_ptr.h"
#include "engine/core_ports.h"
#include "engine/system_proxy.h"

namespace nimbrel {
namespace {

constexpr char kSchema[] = "org.gnome.system.proxy";

bool set_server(GSettings* parent, const char* child_name) {
  const auto child = glib::adopt(g_settings_get_child(parent, child_name));
  return g_settings_set_string(child.get(), "host", kCoreHost) &&
         g_settings_set_int(child.get(), "port", kCoreHttpPort);
}

// g_settings_new aborts the process on an unknown schema, so look it up first.
bool schema_installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return glib::Owned<GSettingsSchema, g_settings_schema_unref>(
             source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr) != nullptr;
}

std::string string_key(GSettings* settings, const char* key) {
  const glib::String value(g_settings_get_string(settings, key));
  return value ? value.get() : "";
}

bool server_is_ours(GSettings* parent, const char* child_name) {
  const auto child = glib::adopt(g_settings_get_child(parent, child_name));
  return string_key(child.get(), "host") == kCoreHost &&
         g_settings_get_int(child.get(), "port") == kCoreHttpPort;
}

// All GSettings work of the process happens on one thread of its own that runs a loop. The
// settings backend watches its store from the context it is first made in and delivers change
// notices there; on this thread that context always runs, so the notices never pile up (the
// headless runner has no loop of its own) and the backend's reloads when another program changes
// the store never run beside a read or a write of ours (the key-file backend is not safe for
// that, and the read-back after a write then saw half a reload).
class SettingsThread {
 public:
  SettingsThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    }).detach();
  }

  /// Runs `work` on the settings thread and returns its result.
  template <typename Work>
  auto run(Work work) -> decltype(work()) {
    using Value = decltype(work());
    struct Call {
      Work& work;
      std::promise<Value> done;
    } call{work, {}};
    auto result = call.done.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto& c = *static_cast<Call*>(data);
          c.done.set_value(c.work());
          return G_SOURCE_REMOVE;
        },
        &call);
    return result.get();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
};

// Made on first use and kept to the process's end, as GLib keeps its own worker threads.
SettingsThread& settings_thread() {
  static auto* thread = new SettingsThread;
  return *thread;
}

bool is_ours(GSettings* proxy) {
  return string_key(proxy, "mode") == "manual" && server_is_ours(proxy, "http") &&
         server_is_ours(proxy, "https");
}

// On the settings thread.
Status write_system_proxy(bool enable) {
  bool ok;
  {
    const auto proxy = glib::adopt(g_settings_new(kSchema));
    if (enable) {
      ok = g_settings_set_string(proxy.get(), "mode", "manual") &&
           set_server(proxy.get(), "http") && set_server(proxy.get(), "https");
    } else {
      ok = g_settings_set_string(proxy.get(), "mode", "none");
    }
    g_settings_sync();
  }
  if (!ok) return Error{"系统代理设置不可写：org.gnome.system.proxy"};
  // A backend may accept a write it then fails to store (dconf without a session bus): only what
  // a fresh read shows has taken.
  const auto fresh = glib::adopt(g_settings_new(kSchema));
  const bool took = enable ? is_ours(fresh.get()) : string_key(fresh.get(), "mode") == "none";
  if (!took) return Error{kProxyNotTakenText};
  return {};
}

// The values read and written back, by the names they are saved under: the keys the switch
// writes, and the automatic configuration and exceptions the user may have beside them.
struct KeyName {
  const char* name;
  const char* child;  // nullptr: the schema itself
  const char* key;
};
constexpr KeyName kKeys[] = {
    {"mode", nullptr, "mode"},
    {"autoconfig-url", nullptr, "autoconfig-url"},
    {"ignore-hosts", nullptr, "ignore-hosts"},
    {"http/host", "http", "host"},
    {"http/port", "http", "port"},
    {"https/host", "https", "host"},
    {"https/port", "https", "port"},
};

const KeyName* find_key(const std::string& name) {
  for (const auto& k : kKeys) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

glib::Object<GSettings> settings_for(GSettings* proxy, const KeyName& k) {
  return glib::adopt(k.child ? g_settings_get_child(proxy, k.child)
                             : G_SETTINGS(g_object_ref(proxy)));
}

std::string variant_text(GVariant* value) {
  const glib::String text(g_variant_print(value, FALSE));
  return text.get();
}

// A value at its default is not set: it goes back to the default, which may differ by desktop.
ProxySettings read_on_thread() {
  const auto proxy = glib::adopt(g_settings_new(kSchema));
  ProxySettings out;
  for (const auto& k : kKeys) {
    const auto settings = settings_for(proxy.get(), k);
    const glib::Owned<GVariant, g_variant_unref> value(
        g_settings_get_user_value(settings.get(), k.key));
    out.push_back({k.name, value ? std::optional(variant_text(value.get())) : std::nullopt});
  }
  return out;
}

using Variant = glib::Owned<GVariant, g_variant_unref>;

using SchemaKey = glib::Owned<GSettingsSchemaKey, g_settings_schema_key_unref>;
using Schema = glib::Owned<GSettingsSchema, g_settings_schema_unref>;

// The key's value of `text`, when it is one the schema allows.
Variant parse_value(GSettings* settings, const char* key, const std::string& text) {
  GSettingsSchema* raw = nullptr;
  g_object_get(settings, "settings-schema", &raw, nullptr);
  const Schema schema(raw);
  if (!schema || !g_settings_schema_has_key(schema.get(), key)) return {};
  const SchemaKey schema_key(g_settings_schema_get_key(schema.get(), key));
  Variant value(g_variant_parse(g_settings_schema_key_get_value_type(schema_key.get()),
                                text.c_str(), nullptr, nullptr, nullptr));
  if (!value || !g_settings_schema_key_range_check(schema_key.get(), value.get())) return {};
  return value;
}

// On the settings thread. Every text is checked before the first write; the mode goes last, so
// that no program sees it switched to servers not yet written.
Status restore_on_thread(const ProxySettings& settings) {
  const auto proxy = glib::adopt(g_settings_new(kSchema));
  std::vector<std::pair<const ProxyValue*, Variant>> writes;
  for (const auto& v : settings) {
    const KeyName* k = find_key(v.name);
    if (!k) return Error{"无法恢复系统代理设置：未知的设置 " + v.name};
    Variant value;
    if (v.value) {
      value = parse_value(settings_for(proxy.get(), *k).get(), k->key, *v.value);
      if (!value) return Error{"无法恢复系统代理设置：" + v.name + " 的值无效"};
    }
    writes.emplace_back(&v, std::move(value));
  }
  std::stable_partition(writes.begin(), writes.end(),
                        [](const auto& w) { return w.first->name != "mode"; });
  bool ok = true;
  for (const auto& [v, value] : writes) {
    const auto target = settings_for(proxy.get(), *find_key(v->name));
    if (value) {
      ok = g_settings_set_value(target.get(), find_key(v->name)->key, value.get()) && ok;
    } else {
      g_settings_reset(target.get(), find_key(v->name)->key);
    }
  }
  g_settings_sync();
  if (!ok) return Error{"系统代理设置不可写：org.gnome.system.proxy"};
  const ProxySettings now = read_on_thread();
  for (const auto& v : settings) {
    if (std::find(now.begin(), now.end(), v) == now.end()) return Error{kProxyNotRestoredText};
  }
  return {};
}

constexpr char kNoSchemaText[] = "系统代理设置不可用：未安装 GSettings 架构 org.gnome.system.proxy";

}  // namespace

Status set_system_proxy(bool enable) {
  if (!schema_installed()) {
    return Error{kNoSchemaText};
  }
  return settings_thread().run([enable] { return write_system_proxy(enable); });
}

bool system_proxy_is_ours() {
  const auto now = read_system_proxy();
  return now && proxy_is_ours(*now, own_system_proxy_settings());
}

Result<ProxySettings> read_system_proxy() {
  if (!schema_installed()) return Error{kNoSchemaText};
  return settings_thread().run([] { return read_on_thread(); });
}

Status restore_system_proxy(const ProxySettings& settings) {
  if (!schema_installed()) return Error{kNoSchemaText};
  return settings_thread().run([&settings] { return restore_on_thread(settings); });
}

ProxySettings own_system_proxy_settings() {
  const auto text = [](GVariant* floating) {
    const Variant value(g_variant_ref_sink(floating));
    return variant_text(value.get());
  };
  const std::string host = text(g_variant_new_string(kCoreHost));
  const std::string port = text(g_variant_new_int32(kCoreHttpPort));
  return {{"mode", text(g_variant_new_string("manual"))},
          {"http/host", host},
          {"http/port", port},
          {"https/host", host},
          {"https/port", port}};
}

}  // namespace nimbrel
