// Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/Nimbrel.desktop, which desktop
// sessions run at logon.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/glib_ptr.h"
#include "common/os_error.h"
#include "engine/autostart.h"
#include "engine/path_text.h"
#include "engine/private_file.h"

namespace nimbrel {
namespace {

constexpr char kGroup[] = "Desktop Entry";

Result<std::filesystem::path> entry_path() {
  // XDG asks for an absolute XDG_CONFIG_HOME; a relative one counts as unset.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && config_home[0] == '/') {
    return std::filesystem::path(config_home) / "autostart" / "Nimbrel.desktop";
  }
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return Error{"无法确定自启动目录：未设置 HOME"};
  return std::filesystem::path(home) / ".config" / "autostart" / "Nimbrel.desktop";
}

// One Exec argument as the desktop entry format wants it: quoted when it holds a reserved
// character, with the four characters that stay special inside quotes escaped, and '%' doubled
// because Exec gives it the meaning of a field code.
std::string exec_argument(const std::string& path) {
  std::string escaped;
  bool needs_quotes = false;
  for (const char c : path) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
      needs_quotes = true;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return needs_quotes ? "\"" + escaped + "\"" : escaped;
}

}  // namespace

Status set_autostart_entry(bool enabled) {
  NIMBREL_TRY_ASSIGN(const auto path, entry_path());
  if (!enabled) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return {};
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{os_error_text(ec)};
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error{os_error_text(ec)};

  const glib::KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", "Nimbrel");
  // set_string applies the key file's own escapes (backslash, line breaks) on top. A desktop
  // entry is UTF-8: raw bytes of another encoding would make the file unreadable to
  // GKeyFile, and the entry would read as absent right after it was set.
  g_key_file_set_string(file.get(), kGroup, "Exec", exec_argument(path_text(exe)).c_str());
  g_key_file_set_boolean(file.get(), kGroup, "Terminal", FALSE);
  gsize length = 0;
  const glib::String data(g_key_file_to_data(file.get(), &length, nullptr));
  const std::string text(data.get(), length);
  // The entry is not a secret; the usual mode for it is readable by everyone.
  if (auto written = write_private_file(path, text); !written) return written;
  if (::chmod(path.c_str(), 0644) != 0) return Error{errno_text(errno)};
  return {};
}

Result<bool> autostart_entry_present() {
  NIMBREL_TRY_ASSIGN(const auto path, entry_path());
  const glib::KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  return glib::String(g_key_file_get_string(file.get(), kGroup, "Exec", nullptr)) != nullptr;
}

}  // namespace nimbrel
