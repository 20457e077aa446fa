// nimbrel-demo-service: the local stand-in for the subscription and account service, used by the
// demo and the end-to-end test. Loopback only. Three listeners:
//   --port        HTTPS service origin: account API, subscriptions, /version.json, /shop/
//   --check-port  HTTPS "www.gstatic.com" answering /generate_204, reached through the node
//   server's
//                 address override, so the core's delay test works without the internet
//   --blob-port   plain HTTP /blob?kb=N, bulk bytes for traffic through the tunnel; /gate/NAME
//   --dns-port    optional UDP DNS answering --dns-record names after a delay each
// Prints "ready" on stdout once every listener is bound; runs until killed.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base64_encode.h"

namespace {

// Filled by parse_args. An empty string or 0 means not given, and parse_args refuses to go on when
// a required one is missing.
struct Options {
  int port = 0, check_port = 0, blob_port = 0;
  std::string cert, key, check_cert, key_check;
  std::string token;        // default subscription token
  std::string nodes_file;   // share links, one a line: the default subscription (base64)
  std::string member_yaml;  // Clash-style YAML: the signed-in account's subscription
  std::string email = "demo@nimbrel.test";
  std::string password = "nimbrel-demo";
  std::string latest = "0.2.0";
  std::string request_log;               // optional: one line per request, for the tests
  int dns_port = 0;                      // optional: a DNS responder on 127.0.0.1 (UDP)
  std::vector<std::string> dns_records;  // NAME=IPV4/DELAY_MS
};

// Returns the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The failure form of the account API. The handlers send it with the normal HTTP status unless
// they set one themselves, as getSubscribe does with 403, so a client has to look at "status" in
// the body.
std::string envelope_fail(const std::string& message) {
  return nlohmann::json{{"status", "fail"}, {"message", message}, {"data", nullptr}}.dump();
}

// Both HTTPS servers log through log_request from their own threads, and the lock keeps their
// lines whole. log_path is set once in main before a server starts, so it is read without the
// lock.
std::mutex log_mutex;
std::string log_path;

void log_request(const httplib::Request& req, const httplib::Response& res) {
  if (log_path.empty()) return;
  std::lock_guard lock(log_mutex);
  // Opened and closed again for each line, so a test can read a line as soon as it has been
  // logged.
  std::ofstream(log_path, std::ios::app)
      << req.method << ' ' << req.path << ' ' << res.status << '\n';
}

// Accounts registered while the service runs; the demo account exists from the start.
struct Accounts {
  // Guards both maps, because the server runs handlers on several threads. Handlers hold it for
  // the whole lookup and change, so two sign-ups for one email cannot both succeed.
  std::mutex mutex;
  std::map<std::string, std::string> password_of;
  // Filled only by token_for, so a token is valid once its account has signed in or signed up
  // during this run.
  std::map<std::string, std::string> email_of_token;
};

// Registers the handlers of the service origin. Both subscription files are read once here, so a
// later change to them needs a restart. Handlers outlive this call: they copy the local strings
// and helpers they use and hold only accounts by reference, which must therefore outlive the
// server. A new handler must not capture a local by reference.
void add_service_routes(httplib::Server& s, const Options& o, Accounts& accounts) {
  const std::string default_body = nimbrel::encode_base64(read_file(o.nodes_file));
  const std::string member_body = read_file(o.member_yaml);
  // Used 1.5 GiB of 10 GiB, expiring 2030-01-01.
  const std::string usage =
      "upload=536870912; download=1073741824; total=10737418240; expire=1893456000";
  const std::string origin = "https://127.0.0.1:" + std::to_string(o.port);

  s.Get("/s/" + o.token, [=](const httplib::Request&, httplib::Response& res) {
    res.set_header("subscription-userinfo", usage);
    res.set_content(default_body, "text/plain");
  });
  // The account's own link: the same nodes written as a Clash-style list under member names.
  s.Get(R"(/s/member/([0-9a-f]+))",
        [&, member_body, usage](const httplib::Request& req, httplib::Response& res) {
          // The pattern admits any hex string, so the token is still looked up. Every signed-in
          // account gets the same node list.
          std::lock_guard lock(accounts.mutex);
          if (!accounts.email_of_token.contains(req.matches[1])) {
            res.status = 404;
            return;
          }
          res.set_header("subscription-userinfo", usage);
          res.set_content(member_body, "text/yaml; charset=utf-8");
        });

  auto parse_body = [](const httplib::Request& req) {
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // fails the is_object checks of the callers.
    return nlohmann::json::parse(req.body, nullptr, false);
  };
  // Email and password of a sign-in or sign-up request, when both are strings.
  auto read_credentials =
      [parse_body](
          const httplib::Request& req) -> std::optional<std::pair<std::string, std::string>> {
    const auto body = parse_body(req);
    // The object check comes first because value() throws on anything else. A missing key reads as
    // null, which is not a string, so absent and wrongly typed fields end the same way.
    if (!body.is_object() || !body.value("email", nlohmann::json()).is_string() ||
        !body.value("password", nlohmann::json()).is_string()) {
      return std::nullopt;
    }
    return std::pair<std::string, std::string>(body["email"], body["password"]);
  };
  // Writes the email's bytes in hex and records the result as a valid token, for example "a@b"
  // becomes "614062". One email always gets the same token, and its characters fit the /s/member/
  // route. It changes the map without locking, so the caller must hold accounts.mutex.
  auto token_for = [&accounts](const std::string& email) {
    std::string token;
    // Unsigned, because a byte above 127 in a signed char would give a negative index into the
    // digits.
    for (unsigned char c : email) {
      static const char* hex = "0123456789abcdef";
      token += hex[c >> 4];
      token += hex[c & 15];
    }
    accounts.email_of_token[token] = email;
    return token;
  };
  // The success answer shared by sign-in and sign-up. The token already carries its "Bearer "
  // prefix, so a client can send it back unchanged as the Authorization header.
  auto good_auth = [](const std::string& token) {
    return nlohmann::json{
        {"status", "success"}, {"message", "操作成功"}, {"data", {{"auth_data", token}}}}
        .dump();
  };

  s.Post("/api/v1/passport/comm/sendEmailVerify",
         [=](const httplib::Request& req, httplib::Response& res) {
           const auto body = parse_body(req);
           // Only the presence and type of the email are checked. Nothing is stored, and sign-up
           // later asks for no code.
           if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
             res.set_content(envelope_fail("邮箱格式不正确"), "application/json");
             return;
           }
           res.set_content(
               R"({"status":"success","message":"验证码已发送（演示服务不发送邮件）","data":true})",
               "application/json");
         });
  s.Post("/api/v1/passport/auth/login", [&, read_credentials, token_for, good_auth](
                                            const httplib::Request& req, httplib::Response& res) {
    const auto credentials = read_credentials(req);
    std::lock_guard lock(accounts.mutex);
    if (!credentials) {
      res.set_content(envelope_fail("参数错误"), "application/json");
      return;
    }
    const auto& [email, password] = *credentials;
    auto it = accounts.password_of.find(email);
    // An unknown email and a wrong password get the same answer.
    if (it == accounts.password_of.end() || it->second != password) {
      res.set_content(envelope_fail("邮箱或密码错误"), "application/json");
      return;
    }
    res.set_content(good_auth("Bearer " + token_for(email)), "application/json");
  });
  s.Post("/api/v1/passport/auth/register",
         [&, read_credentials, token_for, good_auth](const httplib::Request& req,
                                                     httplib::Response& res) {
           const auto credentials = read_credentials(req);
           std::lock_guard lock(accounts.mutex);
           if (!credentials) {
             res.set_content(envelope_fail("参数错误"), "application/json");
             return;
           }
           const auto& [email, password] = *credentials;
           if (accounts.password_of.contains(email)) {
             res.set_content(envelope_fail("该邮箱已被注册"), "application/json");
             return;
           }
           // Kept in memory only, so the account is gone when the service stops. The answer
           // carries a token, so signing up also signs in.
           accounts.password_of[email] = password;
           res.set_content(good_auth("Bearer " + token_for(email)), "application/json");
         });
  s.Get("/api/v1/user/getSubscribe", [&, origin](const httplib::Request& req,
                                                 httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    std::lock_guard lock(accounts.mutex);
    const std::string prefix = "Bearer ";
    // The prefix is tested first because substr throws when it starts past the end, as it would
    // for a value shorter than the seven characters of "Bearer ".
    if (!auth.starts_with(prefix) ||
        !accounts.email_of_token.contains(auth.substr(prefix.size()))) {
      res.status = 403;
      res.set_content(envelope_fail("未登录或登录已过期"), "application/json");
      return;
    }
    // The link contains the token itself, so the /s/member/ handler can check it without an
    // Authorization header.
    const std::string link = origin + "/s/member/" + auth.substr(prefix.size());
    res.set_content(nlohmann::json{{"status", "success"},
                                   {"data",
                                    {{"email", accounts.email_of_token[auth.substr(prefix.size())]},
                                     {"subscribe_url", link}}}}
                        .dump(),
                    "application/json");
  });
  s.Get("/version.json", [=](const httplib::Request&, httplib::Response& res) {
    // The link points back to this service's own /shop/ page, so following an update stays on the
    // local machine.
    res.set_content(
        nlohmann::json{{"version", o.latest}, {"url", origin + "/shop/?from=update"}}.dump(),
        "application/json");
  });
  s.Get(R"(/shop/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!DOCTYPE html><meta charset=utf-8><title>Nimbrel 会员商店（演示）</title>"
        "<h1>Nimbrel 会员商店</h1><p>这是本地演示服务，不出售任何东西。</p>",
        "text/html; charset=utf-8");
  });
  s.set_logger(log_request);
}

// A DNS responder for A queries of a few names, each answered after its own delay. The client's
// latency probe times name lookup plus TCP connect; on loopback the connect takes under a
// millisecond, so the delays give the nodes distinct, known latencies. Other names: NXDOMAIN.
struct DnsRecord {
  // In network byte order, as inet_pton writes it, so serve_dns can copy it into a reply
  // unchanged.
  in_addr address;
  int delay_ms;
};

std::string lower(std::string text) {
  // The cast to unsigned char is required: tolower is undefined for negative values other than
  // EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool parse_dns_records(const std::vector<std::string>& texts,
                       std::map<std::string, DnsRecord>& out) {
  for (const auto& text : texts) {
    const size_t eq = text.find('='), slash = text.find('/');
    if (eq == std::string::npos || slash == std::string::npos || slash < eq) return false;
    DnsRecord r{};
    if (inet_pton(AF_INET, text.substr(eq + 1, slash - eq - 1).c_str(), &r.address) != 1)
      return false;
    r.delay_ms = std::stoi(text.substr(slash + 1));
    out[lower(text.substr(0, eq))] = r;
  }
  return true;
}

// Receives queries one after another and never returns. Each reply is built here but sent from a
// thread of its own, so a slow name does not hold up the others. The records are only read, so
// they need no lock.
void serve_dns(int fd, const std::map<std::string, DnsRecord>& records) {
  for (;;) {
    unsigned char query[512];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n =
        recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    // A DNS header is 12 bytes. The signed comparison also drops the -1 of a failed receive.
    if (n < 12) continue;
    // The question: labels up to the zero byte, then type and class.
    size_t at = 12;
    std::string name;
    // Each label is a length byte followed by that many characters, so "www" moves the position on
    // by 4. The bounds are tested before a label is copied, so its length byte cannot lead past
    // the received data.
    while (at < static_cast<size_t>(n) && query[at] != 0 &&
           at + 1 + query[at] <= static_cast<size_t>(n)) {
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<char*>(query + at + 1), query[at]);
      at += 1 + query[at];
    }
    // Five bytes must remain: the closing zero, two for the type and two for the class.
    if (at + 5 > static_cast<size_t>(n)) continue;
    const size_t question_end = at + 5;
    const int type = query[at + 1] << 8 | query[at + 2];
    // Starting from a copy of the query keeps its id and question, which a resolver compares with
    // what it sent. Anything after the question is left out.
    std::string reply(reinterpret_cast<char*>(query), question_end);
    reply[2] =
        static_cast<char>(0x80 | (query[2] & 0x01));  // an answer; recursion desired as asked
    reply[3] = static_cast<char>(0x80);               // recursion available, no error
    // Clears the counts of answer, authority and additional records, since the copied query may
    // have announced some that are no longer there. The question count before them stays.
    reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
    auto it = records.find(lower(name));
    int delay = 0;
    if (it == records.end()) {
      reply[3] = static_cast<char>(0x83);  // NXDOMAIN
    } else {
      delay = it->second.delay_ms;
      // Type 1 asks for an IPv4 address. Another type for a known name gets a reply with no error
      // and no answers, after the same delay. NXDOMAIN would say that the name does not exist at
      // all.
      if (type == 1) {
        reply[7] = 1;
        // The record refers back to the name at byte 12 instead of repeating it. Its time to live
        // is 0, so the answer is not meant to be cached and a repeated lookup meets the delay
        // again.
        const unsigned char answer[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
        reply.append(reinterpret_cast<const char*>(answer), sizeof answer);
        reply.append(reinterpret_cast<const char*>(&it->second.address), 4);
      }
    }
    // Everything is captured by value, because the loop reuses its variables for the next query
    // while this thread still sleeps.
    std::thread([fd, from, reply, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
             sizeof from);
    }).detach();
  }
}

// The servers that are bound and waiting for a thread. The pointers refer to locals of main, which
// stays in its joins while they run.
std::vector<httplib::Server*> running;

// Reads the arguments as pairs of name and value and stores each through a pointer into the
// options. A repeated option replaces the earlier value, while --dns-record adds one. It reports
// what is wrong itself, so the caller only has to exit.
bool parse_args(int argc, char** argv, Options& o) {
  std::map<std::string, std::string*> text = {{"--cert", &o.cert},
                                              {"--key", &o.key},
                                              {"--check-cert", &o.check_cert},
                                              {"--check-key", &o.key_check},
                                              {"--token", &o.token},
                                              {"--nodes", &o.nodes_file},
                                              {"--member-yaml", &o.member_yaml},
                                              {"--email", &o.email},
                                              {"--password", &o.password},
                                              {"--latest", &o.latest},
                                              {"--request-log", &o.request_log}};
  std::map<std::string, int*> numbers = {{"--port", &o.port},
                                         {"--check-port", &o.check_port},
                                         {"--blob-port", &o.blob_port},
                                         {"--dns-port", &o.dns_port}};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--dns-record") {
      o.dns_records.push_back(argv[i + 1]);
    } else if (auto t = text.find(name); t != text.end()) {
      *t->second = argv[i + 1];
    } else if (auto n = numbers.find(name); n != numbers.end()) {
      *n->second = std::stoi(argv[i + 1]);
    } else {
      std::cerr << "nimbrel-demo-service: unknown option " << name << '\n';
      return false;
    }
  }
  // A port of 0 counts as missing, so the system cannot be asked to choose one. The DNS port is
  // not in the list because 0 there means no responder.
  if (!o.port || !o.check_port || !o.blob_port || o.cert.empty() || o.key.empty() ||
      o.check_cert.empty() || o.key_check.empty() || o.token.empty() || o.nodes_file.empty() ||
      o.member_yaml.empty()) {
    std::cerr
        << "usage: nimbrel-demo-service --port N --check-port N --blob-port N --cert F --key F "
           "--check-cert F --check-key F --token HEX --nodes FILE --member-yaml FILE "
           "[--email E --password P --latest V --request-log FILE "
           "--dns-port N --dns-record NAME=IPV4/DELAY_MS ...]\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Exit code 2 stands for bad arguments, 1 for certificates that do not load or a port that
  // cannot be bound.
  if (!parse_args(argc, argv, o)) return 2;
  log_path = o.request_log;
  // The handlers keep a reference to this, so it is declared before the servers and destroyed
  // after them.
  Accounts accounts;
  accounts.password_of[o.email] = o.password;

  httplib::SSLServer service(o.cert.c_str(), o.key.c_str());
  httplib::SSLServer check(o.check_cert.c_str(), o.key_check.c_str());
  httplib::Server blob;
  if (!service.is_valid() || !check.is_valid()) {
    std::cerr << "nimbrel-demo-service: cannot load the certificates\n";
    return 1;
  }
  add_service_routes(service, o, accounts);
  auto no_content = [](const httplib::Request&, httplib::Response& res) { res.status = 204; };
  check.Get("/generate_204", no_content);
  check.Options("/generate_204", no_content);
  check.set_logger(log_request);
  // Gates let a test driver outside the window tell a script inside the page to go on: the page
  // asks through the real bridge (user_info with the gate's address) until the gate is open.
  std::mutex gates_mutex;
  std::set<std::string> open_gates;
  blob.Get(R"(/gate/([a-z0-9-]+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The gate handlers share the set across server threads. A closed gate answers 404; an open
    // one sends a header that parses as valid user info, so the same request turns from failure
    // into success.
    std::lock_guard lock(gates_mutex);
    if (!open_gates.contains(req.matches[1])) {
      res.status = 404;
      return;
    }
    res.set_header("subscription-userinfo", "upload=1");
  });
  blob.Post(R"(/gate/([a-z0-9-]+))", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(gates_mutex);
    // Opening a gate twice changes nothing, and no route closes one again.
    open_gates.insert(req.matches[1]);
  });
  blob.Get("/blob", [](const httplib::Request& req, httplib::Response& res) {
    // Without the parameter the answer is 1 MiB; with kb=3 it is 3072 bytes.
    size_t kb = 1024;
    if (req.has_param("kb")) kb = std::stoul(req.get_param_value("kb"));
    res.set_content(std::string(kb * 1024, 'n'), "application/octet-stream");
  });

  // All three ports are bound before any server starts to listen, so a taken port ends the program
  // before anything is served or "ready" is printed.
  for (auto [server, port] : {std::pair<httplib::Server*, int>{&service, o.port},
                              {&check, o.check_port},
                              {&blob, o.blob_port}}) {
    if (!server->bind_to_port("127.0.0.1", port)) {
      std::cerr << "nimbrel-demo-service: port " << port << " is taken\n";
      return 1;
    }
    running.push_back(server);
  }
  // Every early return has to come before the first thread is added: destroying a thread that has
  // not been joined terminates the process.
  std::vector<std::thread> threads;
  std::map<std::string, DnsRecord> records;
  if (o.dns_port) {
    if (!parse_dns_records(o.dns_records, records)) {
      std::cerr << "nimbrel-demo-service: a --dns-record is not NAME=IPV4/DELAY_MS\n";
      return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(o.dns_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::cerr << "nimbrel-demo-service: DNS port " << o.dns_port << " is taken\n";
      return 1;
    }
    // The map is passed by reference. It is complete by now and not changed again, and it lives in
    // main, which waits for this thread below.
    threads.emplace_back([fd, &records] { serve_dns(fd, records); });
  }
  for (auto* server : running) threads.emplace_back([server] { server->listen_after_bind(); });
  // endl also flushes, which matters when stdout is a pipe: a waiting script would otherwise not
  // see the word while the service keeps running.
  std::cout << "ready" << std::endl;
  // The DNS loop has no end and nothing here stops the servers, so main normally waits here until
  // the process is killed.
  for (auto& t : threads) t.join();
  return 0;
}
