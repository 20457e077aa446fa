#include "support/paced_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace nimbrel::testing {

PacedServer::PacedServer(Pace pace) : pace_(pace) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(listener_, 8) == 0 &&
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port_ = ntohs(a.sin_port);
  }
  thread_ = std::thread([this] { serve(); });
}

PacedServer::~PacedServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  close(listener_);
}

std::string PacedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool PacedServer::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

bool PacedServer::wait_on(int client, std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    // A client that gave up frees the server for the next one.
    pollfd p{client, POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (!wait(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(20))))
      return false;
  }
  return true;
}

void PacedServer::serve() {
  while (wait(std::chrono::milliseconds(0))) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    close(client);
  }
}

void PacedServer::answer(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) {
      if (!wait(std::chrono::milliseconds(0))) return;
      continue;
    }
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  ++requests_;
  if (!wait_on(client, pace_.before_head)) return;
  const std::string status =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pace_.body_size) +
      "\r\nConnection: close\r\n\r\n";
  if (send(client, status.data(), status.size(), MSG_NOSIGNAL) < 0) return;
  const std::string piece(pace_.piece ? pace_.piece : pace_.body_size, 'x');
  for (size_t sent = 0; sent < pace_.body_size;) {
    const size_t n = std::min(piece.size(), pace_.body_size - sent);
    if (send(client, piece.data(), n, MSG_NOSIGNAL) < 0) return;  // the client gave up
    sent += n;
    if (pace_.piece && sent < pace_.body_size && !wait_on(client, pace_.gap)) return;
  }
}

DarkPort::DarkPort() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener_, 0) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return;
  }
  port_ = ntohs(a.sin_port);
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(fd);
  }
}

DarkPort::~DarkPort() {
  for (int fd : fillers_) close(fd);
  close(listener_);
}

}  // namespace nimbrel::testing
