#pragma once
// A stand-in for the subscription and account service on 127.0.0.1, plain HTTP or HTTPS with a
// certificate from a CA made at test time. Every path answers with a canned reply that a test
// sets; every request is recorded.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace nimbrel::testing {

/// A throw-away CA and a server certificate for 127.0.0.1 and localhost, as PEM files in a
/// fresh directory under the system temp directory. Made with the openssl command; nothing is
/// committed.
struct TestCa {
  std::string dir;
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

/// Makes the files once per process; every later call returns the same set.
const TestCa& test_ca();

struct Reply {
  Reply(int status_code = 200, std::string content = "",
        std::vector<std::pair<std::string, std::string>> extra_headers = {},
        std::chrono::milliseconds wait = std::chrono::milliseconds(0))
      : status(status_code),
        body(std::move(content)),
        headers(std::move(extra_headers)),
        delay(wait) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  /// Waited before answering.
  std::chrono::milliseconds delay{0};
};

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first header of that name (any case); empty when absent — see has_header.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

class FakeService {
 public:
  /// Starts listening on a free port of 127.0.0.1; HTTPS with test_ca()'s certificate when
  /// `https` is true.
  explicit FakeService(bool https);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
  std::string origin() const;
  int port() const { return port_; }

  /// The reply for a path (any method); unknown paths answer 404 with an empty body.
  void set(const std::string& path, Reply reply);
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  void handle(const void* request, void* response);

  bool https_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Reply>> replies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace nimbrel::testing
