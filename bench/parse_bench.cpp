// Parsing throughput of full-size (10 MiB) subscription bodies in each format, of share links of
// every kind, of one entry of 10 MiB of escapes, and of a block-style YAML list.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/base64_encode.h"
#include "subscription/parse.h"

namespace {

// Builds each subscription text in memory, then times nimbrel::parse_subscription on it. A builder
// appends numbered entries until the text reaches its target, which is derived from this size, and
// reports through its out-parameter how many it wrote. Each benchmark keeps its text and count in
// statics and hands both to run, which refuses to measure unless the parser finds exactly that
// many nodes. An entry that the parser drops, merges or adds therefore shows up as an error, not
// as a better speed.
constexpr size_t kBodyBytes = 10 * 1024 * 1024;

// Derives the id from n alone, so each run parses the same bytes. For n = 1 the first group is
// 2654435761 = 9e3779b1 and the last is 40503 = 9e37 padded to twelve digits:
// 9e3779b1-4b1d-4c2e-9f3a-000000009e37. The modulo holds the first group to eight digits; at the
// entry counts used here the last stays within twelve, so the 36 characters and the terminator fit
// in text.
std::string uuid_for(size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08zx-4b1d-4c2e-9f3a-%012zx", n * 2654435761u % 0xFFFFFFFFu,
                n * 40503u);
  return text;
}

// A share-link list like a service's: VLESS over TLS/WebSocket and Shadowsocks, names
// percent-encoded with flags and Chinese text. Its base64 form is about 10 MiB.
std::string share_link_body(size_t* nodes) {
  const std::string ss_user =
      nimbrel::encode_base64("2022-blake3-aes-128-gcm:Xo7rJe3Mb2vAk2KiR9gC7f==");
  std::string links;
  *nodes = 0;
  // Must hold the longest link: snprintf cuts a longer one, which would lose its line ending and
  // run into the next link.
  char line[512];
  // Base64 turns 3 bytes into 4 characters, so the limit applies to the encoded size: the loop
  // ends at about 7,864,320 raw bytes, which encode to 10 MiB.
  while (links.size() / 3 * 4 < kBodyBytes) {
    const size_t n = *nodes;
    if (n % 3 != 2) {
      // Each %% prints one percent sign, so the path goes out as %2Fray%3Fed%3D2048, which decodes
      // to /ray?ed=2048. The temporary string from uuid_for lives until the call ends, so its
      // c_str() stays valid.
      std::snprintf(line, sizeof line,
                    "vless://%s@hk%zu.edge.nimbrel.net:%zu?encryption=none&security=tls"
                    "&sni=hk%zu.edge.nimbrel.net&fp=chrome&type=ws&host=hk%zu.edge.nimbrel.net"
                    "&path=%%2Fray%%3Fed%%3D2048#%%F0%%9F%%87%%AD%%F0%%9F%%87%%B0%%20"
                    "%%E9%%A6%%99%%E6%%B8%%AF%%20%zu%%20%%7C%%20IEPL\r\n",
                    uuid_for(n).c_str(), n, 443 + n % 1000, n, n, n);
    } else {
      std::snprintf(
          line, sizeof line,
          "ss://"
          "%s@177.2.%zu.%zu:%zu#%%E6%%97%%A5%%E6%%9C%%AC%%20%zu%%20%%E4%%B8%%93%%E7%%BA%%BF\r\n",
          ss_user.c_str(), n % 250, n % 200, 20000 + n % 30000, n);
    }
    links += line;
    ++*nodes;
  }
  return nimbrel::encode_base64(links);
}

// A Clash configuration with one flow-style entry per proxy line, about 10 MiB.
std::string yaml_body(size_t* nodes) {
  std::string body =
      "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n"
      "external-controller: 127.0.0.1:9090\ndns:\n  enable: true\n  nameserver:\n"
      "    - 223.5.5.5\nproxies:\n";
  body.reserve(kBodyBytes + 4096);
  *nodes = 0;
  char line[512];
  // Stops 1024 bytes early: the last line (under 512 bytes) and the closing sections still fit
  // below 10 MiB, and so within the reserved capacity.
  while (body.size() < kBodyBytes - 1024) {
    const size_t n = *nodes;
    if (n % 3 != 2) {
      // Names are raw UTF-8 here, not percent-encoded. A hex escape takes in every hex digit that
      // follows it, so the character after each name's last byte must not be one; here it is a
      // space or a comma.
      std::snprintf(
          line, sizeof line,
          "  - {name: \"\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 \xE9\xA6\x99\xE6\xB8\xAF %zu | IEPL\", "
          "server: hk%zu.edge.nimbrel.net, port: %zu, type: vless, uuid: %s, "
          "network: ws, tls: true, udp: true, servername: hk%zu.edge.nimbrel.net, "
          "client-fingerprint: chrome, ws-opts: {path: /ray, headers: {Host: "
          "hk%zu.edge.nimbrel.net}}}\n",
          n, n, 443 + n % 1000, uuid_for(n).c_str(), n, n);
    } else {
      std::snprintf(line, sizeof line,
                    "  - {name: \xE6\x97\xA5\xE6\x9C\xAC %zu \xE4\xB8\x93\xE7\xBA\xBF, server: "
                    "177.2.%zu.%zu, "
                    "port: %zu, type: ss, cipher: 2022-blake3-aes-128-gcm, "
                    "password: \"Xo7rJe3Mb2vAk2KiR9gC7f==\", udp: true}\n",
                    n, n % 250, n % 200, 20000 + n % 30000);
    }
    body += line;
    ++*nodes;
  }
  // The group entry looks like a proxy line but is not in *nodes, so a parser that read past the
  // proxies section would fail the count check.
  body +=
      "proxy-groups:\n  - {name: Proxy, type: select, proxies: [auto]}\nrules:\n  - MATCH,Proxy\n";
  return body;
}

// The same proxies written in block style, one key per line, as most published lists are;
// about 2 MiB, since this reading goes through the YAML library.
std::string block_yaml_body(size_t* nodes) {
  std::string body = "mixed-port: 7890\nmode: rule\nproxies:\n";
  *nodes = 0;
  char entry[768];
  while (body.size() < kBodyBytes / 5) {
    const size_t n = *nodes;
    if (n % 3 != 2) {
      // The keys after the first are indented four spaces to line up with "name" behind the dash;
      // YAML needs that alignment to read them as one mapping.
      std::snprintf(
          entry, sizeof entry,
          "  - name: \"\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 \xE9\xA6\x99\xE6\xB8\xAF %zu | IEPL\"\n"
          "    server: hk%zu.edge.nimbrel.net\n    port: %zu\n    type: vless\n"
          "    uuid: %s\n    network: ws\n    tls: true\n    udp: true\n"
          "    servername: hk%zu.edge.nimbrel.net\n    client-fingerprint: chrome\n"
          "    ws-opts:\n      path: /ray\n      headers:\n"
          "        Host: hk%zu.edge.nimbrel.net\n",
          n, n, 443 + n % 1000, uuid_for(n).c_str(), n, n);
    } else {
      std::snprintf(entry, sizeof entry,
                    "  - name: \xE6\x97\xA5\xE6\x9C\xAC %zu \xE4\xB8\x93\xE7\xBA\xBF\n"
                    "    server: 177.2.%zu.%zu\n    port: %zu\n    type: ss\n"
                    "    cipher: 2022-blake3-aes-128-gcm\n"
                    "    password: \"Xo7rJe3Mb2vAk2KiR9gC7f==\"\n    udp: true\n",
                    n, n % 250, n % 200, 20000 + n % 30000);
    }
    body += entry;
    ++*nodes;
  }
  body += "proxy-groups:\n  - name: Proxy\n    type: select\nrules:\n  - MATCH,Proxy\n";
  return body;
}

// Parses once untimed to compare the node count, then times the loop. Only the count is checked,
// not the nodes' fields.
void run(benchmark::State& state, const std::string& body, size_t expected_nodes) {
  if (nimbrel::parse_subscription(body).size() != expected_nodes) {
    state.SkipWithError("wrong node count");
    return;
  }
  for (auto _ : state) {
    // Declared inside the loop, so freeing the result is timed along with the parsing.
    auto nodes = nimbrel::parse_subscription(body);
    benchmark::DoNotOptimize(nodes.data());
    benchmark::ClobberMemory();
  }
  // Counts the bytes of the body as passed in, so for the base64 lists the throughput is per
  // encoded byte, not per decoded one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1024 * 1024);
  state.counters["nodes"] = static_cast<double>(expected_nodes);
}

// The library may call this function several times while it settles on an iteration count. The
// statics are set on the first call only; later calls skip the builder and leave the local nodes
// at 0, which is why the count is kept as well. body must come before count, since building it
// fills nodes.
void BM_ParseBase64ShareLinks(benchmark::State& state) {
  size_t nodes = 0;
  static const std::string body = share_link_body(&nodes);
  static const size_t count = nodes;
  run(state, body, count);
}

void BM_ParseFlowYaml(benchmark::State& state) {
  size_t nodes = 0;
  static const std::string body = yaml_body(&nodes);
  static const size_t count = nodes;
  run(state, body, count);
}

// This body is a fifth the size of the others, so compare bytes per second, not time per
// iteration.
void BM_ParseBlockYaml(benchmark::State& state) {
  size_t nodes = 0;
  static const std::string body = block_yaml_body(&nodes);
  static const size_t count = nodes;
  run(state, body, count);
}

// One flow entry whose quoted password is 10 MiB of escaped backslashes: read in one pass, however
// many escapes it holds (each used to cost a search for the closing quote).
void BM_ParseEscapes(benchmark::State& state) {
  // Backslashes are added in pairs, each an escape for one backslash, so the quote appended last
  // is never escaped itself and really ends the password. The entry has no port or cipher and is
  // still expected to count as one node.
  static const std::string body = [] {
    std::string text = "proxies:\n  - {name: a, type: ss, server: s, password: \"";
    text.reserve(kBodyBytes + 64);
    while (text.size() < kBodyBytes) text += "\\\\";
    return text + "\"}\n";
  }();
  run(state, body, 1);
}

// Share links of every kind with their transports and TLS, as real lists mix them; its base64
// form is about 10 MiB.
std::string mixed_link_body(size_t* nodes) {
  std::string links;
  *nodes = 0;
  char line[640];
  while (links.size() / 3 * 4 < kBodyBytes) {
    const size_t n = *nodes;
    const std::string id = uuid_for(n);
    // Takes the five kinds in turn, so they come in equal shares: n = 0 is VLESS with REALITY, n =
    // 4 VMess, n = 5 VLESS again.
    switch (n % 5) {
      case 0:
        std::snprintf(line, sizeof line,
                      "vless://%s@r%zu.nimbrel.net:443?encryption=none&flow=xtls-rprx-vision"
                      "&security=reality&sni=www.example.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5"
                      "mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp#%%E9%%A6%%99%%E6%%B8%%AF"
                      "%%20%zu\r\n",
                      id.c_str(), n, n);
        break;
      case 1:
        std::snprintf(line, sizeof line,
                      "trojan://%s@t%zu.nimbrel.net:443?security=tls&sni=t%zu.nimbrel.net&type=ws"
                      "&host=t%zu.nimbrel.net&path=%%2Ftrojan#%%E6%%97%%A5%%E6%%9C%%AC%%20%zu\r\n",
                      id.c_str(), n, n, n, n);
        break;
      case 2:
        std::snprintf(line, sizeof line,
                      "hysteria2://%s@h%zu.nimbrel.net:443?sni=h%zu.nimbrel.net&obfs=salamander"
                      "&obfs-password=%s&insecure=0#Hy2%%20%zu\r\n",
                      id.c_str(), n, n, id.c_str(), n);
        break;
      case 3:
        std::snprintf(line, sizeof line,
                      "tuic://%s:%s@u%zu.nimbrel.net:443?sni=u%zu.nimbrel.net"
                      "&alpn=h3&congestion_control=bbr&udp_relay_mode=native#TUIC%%20%zu\r\n",
                      id.c_str(), id.c_str(), n, n, n);
        break;
      default: {
        // A VMess link is the base64 of a whole JSON object, so these entries are encoded twice:
        // here, and again with the full list.
        const std::string json =
            "{\"v\":\"2\",\"ps\":\"VMess " + std::to_string(n) + "\",\"add\":\"v" +
            std::to_string(n) + ".nimbrel.net\",\"port\":\"443\",\"id\":\"" + id +
            "\",\"aid\":\"0\",\"scy\":\"auto\",\"net\":\"ws\",\"type\":\"none\","
            "\"host\":\"cdn.nimbrel.net\",\"path\":\"/ray?ed=2048\",\"tls\":\"tls\","
            "\"sni\":\"cdn.nimbrel.net\"}";
        std::snprintf(line, sizeof line, "vmess://%s\r\n", nimbrel::encode_base64(json).c_str());
      }
    }
    links += line;
    ++*nodes;
  }
  return nimbrel::encode_base64(links);
}

void BM_ParseBase64MixedKinds(benchmark::State& state) {
  size_t nodes = 0;
  static const std::string body = mixed_link_body(&nodes);
  static const size_t count = nodes;
  run(state, body, count);
}

// Each body is built when its benchmark first runs, so a run filtered to one benchmark does not
// pay for the other texts; once built, a body stays in memory until exit.
BENCHMARK(BM_ParseBase64ShareLinks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBase64MixedKinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEscapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFlowYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBlockYaml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
