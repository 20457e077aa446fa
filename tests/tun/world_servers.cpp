// The "internet" of the TUN world (tests/tun/world.sh), all in one process inside the router's
// namespace: web sites that say which name was asked for and from which address the request came
// (so a test can tell a direct connection from one through the node), and DNS servers over UDP
// and TCP that answer from a fixed table, one of them lying as a poisoning resolver does, each
// writing every name it was asked to a log.
//
//   nimbrel-tun-world --http IP:PORT LABEL | --https IP:PORT LABEL CERT KEY
//                     | --dns IP:PORT LOG NAME=ADDRESS... --   (repeatable, in any mix)
// A NAME "*.suffix" answers every name below the suffix. Runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/httplib_tls.h"

namespace {

struct Endpoint {
  std::string ip;
  int port = 0;
};

Endpoint endpoint(const std::string& text) {
  const size_t colon = text.rfind(':');
  Endpoint e{text.substr(0, colon), std::stoi(text.substr(colon + 1))};
  if (e.ip.size() > 2 && e.ip.front() == '[') e.ip = e.ip.substr(1, e.ip.size() - 2);
  return e;
}

void serve_web(httplib::Server& server, const std::string& label, const Endpoint& at) {
  server.Get(".*", [label](const httplib::Request& request, httplib::Response& response) {
    response.set_content(
        label + " " + request.get_header_value("Host") + " from " + request.remote_addr + "\n",
        "text/plain");
  });
  if (!server.listen(at.ip, at.port)) {
    std::cerr << "nimbrel-tun-world: cannot listen on " << at.ip << ":" << at.port << "\n";
    std::_Exit(2);
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class DnsTable {
 public:
  void add(const std::string& pair) {
    const size_t eq = pair.find('=');
    entries_.push_back({lower(pair.substr(0, eq)), pair.substr(eq + 1)});
  }

  // The addresses for `name` of the family of `qtype` (1: A, 28: AAAA); false for an unknown name.
  bool lookup(const std::string& name, int qtype, std::vector<std::string>& out) const {
    bool known = false;
    for (const auto& [pattern, address] : entries_) {
      const bool match =
          pattern == name || (pattern.starts_with("*.") && name.size() > pattern.size() - 1 &&
                              name.ends_with(pattern.substr(1)));
      if (!match) continue;
      known = true;
      const bool v6 = address.find(':') != std::string::npos;
      if ((qtype == 1 && !v6) || (qtype == 28 && v6)) out.push_back(address);
    }
    return known;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// One DNS answer for one query message; empty when the query cannot be read.
std::string answer(const std::string& query, const DnsTable& table, std::string& asked) {
  if (query.size() < 17) return {};
  size_t at = 12;
  std::string name;
  while (at < query.size() && query[at] != 0) {
    const size_t len = static_cast<unsigned char>(query[at]);
    if (len > 63 || at + 1 + len > query.size()) return {};
    if (!name.empty()) name += '.';
    name += query.substr(at + 1, len);
    at += 1 + len;
  }
  if (at + 5 > query.size()) return {};
  const size_t question_end = at + 5;
  const int qtype =
      (static_cast<unsigned char>(query[at + 1]) << 8) | static_cast<unsigned char>(query[at + 2]);
  asked = lower(name);
  std::vector<std::string> addresses;
  const bool known = table.lookup(asked, qtype, addresses);
  std::string out = query.substr(0, question_end);
  out[2] = static_cast<char>(0x84 | (query[2] & 0x01));  // response, authoritative, RD kept
  out[3] = static_cast<char>(known ? 0x00 : 0x03);       // NOERROR or NXDOMAIN
  out[4] = 0;
  out[5] = 1;
  out[6] = 0;
  out[7] = static_cast<char>(addresses.size());
  for (int i = 8; i < 12; ++i) out[i] = 0;
  for (const auto& address : addresses) {
    unsigned char raw[16];
    const bool v6 = qtype == 28;
    if (inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), raw) != 1) continue;
    const char rr[] = {
        static_cast<char>(0xc0),       12, 0, static_cast<char>(qtype), 0, 1, 0, 0, 0, 5, 0,
        static_cast<char>(v6 ? 16 : 4)};
    out.append(rr, sizeof rr);
    out.append(reinterpret_cast<const char*>(raw), v6 ? 16 : 4);
  }
  return out;
}

struct DnsServer {
  Endpoint at;
  DnsTable table;
  std::string log_path;
  std::mutex log_mutex;
  std::ofstream log;

  void note(const std::string& name) {
    std::lock_guard lock(log_mutex);
    log << name << std::endl;
  }

  int bound(int type) {
    const bool v6 = at.ip.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(at.port));
      inet_pton(AF_INET6, at.ip.c_str(), &a->sin6_addr);
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(at.port));
      inet_pton(AF_INET, at.ip.c_str(), &a->sin_addr);
      size = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
      std::cerr << "nimbrel-tun-world: cannot bind DNS on " << at.ip << ":" << at.port << "\n";
      std::_Exit(2);
    }
    return fd;
  }

  void serve_udp() {
    const int fd = bound(SOCK_DGRAM);
    char buffer[1500];
    while (true) {
      sockaddr_storage peer{};
      socklen_t size = sizeof peer;
      const ssize_t n =
          ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &size);
      if (n <= 0) continue;
      std::string asked;
      const std::string reply = answer(std::string(buffer, static_cast<size_t>(n)), table, asked);
      if (reply.empty()) continue;
      note(asked);
      ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), size);
    }
  }

  static bool read_exact(int fd, char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, out + done, size - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void serve_tcp_client(int fd) {
    unsigned char length[2];
    while (read_exact(fd, reinterpret_cast<char*>(length), 2)) {
      std::string query((length[0] << 8) | length[1], '\0');
      if (!read_exact(fd, query.data(), query.size())) break;
      std::string asked;
      const std::string reply = answer(query, table, asked);
      if (reply.empty()) break;
      note(asked);
      // One write, as resolvers answer: a length sent apart would wait for the peer's delayed
      // acknowledgement (Nagle) and add its 40 ms to every answer after the first.
      std::string framed = {static_cast<char>(reply.size() >> 8),
                            static_cast<char>(reply.size() & 0xff)};
      framed += reply;
      if (::write(fd, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) break;
    }
    ::close(fd);
  }

  void serve_tcp() {
    const int fd = bound(SOCK_STREAM);
    ::listen(fd, 64);
    while (true) {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      std::thread([this, client] { serve_tcp_client(client); }).detach();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<httplib::Server>> webs;
  std::vector<std::unique_ptr<DnsServer>> dns;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--http" && i + 2 < args.size() + 1) {
      webs.push_back(std::make_unique<httplib::Server>());
      threads.emplace_back(serve_web, std::ref(*webs.back()), args[i + 2], endpoint(args[i + 1]));
      i += 3;
    } else if (args[i] == "--https" && i + 4 < args.size() + 1) {
      webs.push_back(
          std::make_unique<httplib::SSLServer>(args[i + 3].c_str(), args[i + 4].c_str()));
      threads.emplace_back(serve_web, std::ref(*webs.back()), args[i + 2], endpoint(args[i + 1]));
      i += 5;
    } else if (args[i] == "--dns" && i + 2 < args.size()) {
      auto server = std::make_unique<DnsServer>();
      server->at = endpoint(args[i + 1]);
      server->log.open(args[i + 2], std::ios::app);
      i += 3;
      while (i < args.size() && args[i] != "--") server->table.add(args[i++]);
      ++i;
      threads.emplace_back([s = server.get()] { s->serve_udp(); });
      threads.emplace_back([s = server.get()] { s->serve_tcp(); });
      dns.push_back(std::move(server));
    } else {
      std::cerr << "nimbrel-tun-world: cannot read the argument " << args[i] << "\n";
      return 2;
    }
  }
  for (auto& t : threads) t.join();
}
