#include "fake_service.h"

#include <httplib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace nimbrel::testing {
namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

TestCa make_test_ca() {
  TestCa ca;
  ca.dir =
      (std::filesystem::temp_directory_path() / ("nimbrel-test-ca-" + std::to_string(getpid())))
          .string();
  run("rm -rf '" + ca.dir + "' && mkdir -p '" + ca.dir + "'");
  ca.ca_file = ca.dir + "/ca.pem";
  ca.cert_file = ca.dir + "/server.pem";
  ca.key_file = ca.dir + "/server.key";
  const std::string d = "'" + ca.dir + "/";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509" + ec + " -keyout " + d + "ca.key' -out " + d +
      "ca.pem' -days 2 -subj '/CN=Nimbrel Test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  std::ofstream(ca.dir + "/server.ext")
      << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
         "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n";
  run("openssl req" + ec + " -keyout " + d + "server.key' -out " + d +
      "server.csr' -subj '/CN=127.0.0.1'");
  run("openssl x509 -req -in " + d + "server.csr' -CA " + d + "ca.pem' -CAkey " + d +
      "ca.key' -CAcreateserial -days 2 -out " + d + "server.pem' -extfile " + d + "server.ext'");
  return ca;
}

}  // namespace

const TestCa& test_ca() {
  static const TestCa ca = make_test_ca();
  return ca;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

FakeService::FakeService(bool https) : https_(https) {
  if (https) {
    const TestCa& ca = test_ca();
    server_ = std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    handle(&req, &res);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is already running.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  server_->stop();
  thread_.join();
}

std::string FakeService::origin() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeService::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  for (auto& [p, r] : replies_) {
    if (p == path) {
      r = std::move(reply);
      return;
    }
  }
  replies_.emplace_back(path, std::move(reply));
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeService::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeService::handle(const void* request, void* response) {
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);
  RecordedRequest recorded{req.method, req.path, {}, req.body};
  // httplib adds bookkeeping headers of its own; keep only what came over the wire.
  for (const auto& [name, value] : req.headers) {
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
        name != "LOCAL_PORT") {
      recorded.headers.emplace_back(name, value);
    }
  }
  Reply reply{404, "", {}, {}};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
    for (const auto& [p, r] : replies_) {
      if (p == req.path) reply = r;
    }
  }
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  std::string content_type = "text/plain";
  for (const auto& [name, value] : reply.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      content_type = value;
    } else {
      res.set_header(name, value);
    }
  }
  res.set_content(std::move(reply.body), content_type.c_str());
}

}  // namespace nimbrel::testing
