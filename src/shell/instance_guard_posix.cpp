#include "shell/instance_guard_posix.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "common/glib_ptr.h"
#include "nimbrel/build_config.h"

namespace nimbrel {
namespace {

// The display names the scope: two logins of one user on two displays each get their own copy.
std::string display_key() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) display = std::getenv("DISPLAY");
  std::string key = display && *display ? display : "nodisplay";
  for (char& c : key) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '-') c = '_';
  }
  return key;
}

void ask_primary_to_show(const std::string& socket_path) {
  const auto client = glib::adopt(g_socket_client_new());
  const auto address = glib::adopt(g_unix_socket_address_new(socket_path.c_str()));
  const auto connection = glib::adopt(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
  if (!connection) return;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  g_output_stream_write_all(out, "show\n", 5, nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
}

}  // namespace

LocalInstanceGuard::LocalInstanceGuard(UniqueFd lock, std::string socket_path)
    : lock_(std::move(lock)), socket_path_(std::move(socket_path)) {}

LocalInstanceGuard::~LocalInstanceGuard() {
  if (service_) {
    g_socket_service_stop(G_SOCKET_SERVICE(service_));
    g_object_unref(service_);
    unlink(socket_path_.c_str());
  }
}

std::unique_ptr<LocalInstanceGuard> LocalInstanceGuard::acquire(Role& role) {
  const std::string base =
      std::string(g_get_user_runtime_dir()) + "/" + build_config::kAppId + "-" + display_key();
  const std::string socket_path = base + ".sock";
  role = Role::kPrimary;
  UniqueFd lock(open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // A lock file that cannot be opened is not a second copy: carry on as the first one; one that
  // another copy holds makes this the second.
  if (lock && flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    lock.reset();
    role = Role::kSecondary;
    ask_primary_to_show(socket_path);
    return nullptr;
  }
  return std::unique_ptr<LocalInstanceGuard>(new LocalInstanceGuard(std::move(lock), socket_path));
}

void LocalInstanceGuard::listen(std::function<void()> show) {
  show_ = std::move(show);
  unlink(socket_path_.c_str());  // left behind by a copy that was killed
  auto service = glib::adopt(g_socket_service_new());
  const auto address = glib::adopt(g_unix_socket_address_new(socket_path_.c_str()));
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                     nullptr, nullptr)) {
    return;
  }
  // Any connection is a request to show: the socket lives in the user's private runtime folder.
  g_signal_connect(service.get(), "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer self) {
                     static_cast<LocalInstanceGuard*>(self)->show_();
                     return FALSE;
                   }),
                   this);
  g_socket_service_start(service.get());
  service_ = service.release();  // given back in the destructor, after the service stops
}

}  // namespace nimbrel
