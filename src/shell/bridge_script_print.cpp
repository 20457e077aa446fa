// Test tool: prints the page's bridge script around a transport, for the script's checks under
// node. The argument names the transport: "webkit", "webview2", or "-" for one read from standard
// input.

#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "shell/bridge_script.h"

int main(int argc, char** argv) {
  const std::string_view which = argc == 2 ? argv[1] : "";
  std::string transport;
  if (which == "webkit") {
    transport = nimbrel::kWebKitTransport;
  } else if (which == "webview2") {
    transport = nimbrel::kWebView2Transport;
  } else if (which == "-") {
    transport.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::cerr << "usage: bridge_script_print webkit|webview2|-\n";
    return 2;
  }
  std::cout << nimbrel::bridge_script(transport);
  return 0;
}
