// Windows: WM_POWERBROADCAST's resume notices reach top-level windows only, so a hidden one of
// our own takes them; the address table's changes come through NotifyAddrChange, which also
// fires for the TUN core's own adapter: a change counts only when the user's network differs.

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <iphlpapi.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "common/unique_handle.h"
#include "common/utf16.h"
#include "engine/network_view.h"
#include "engine/system_events.h"

namespace nimbrel {
namespace {

std::string address_text(const SOCKET_ADDRESS& address) {
  char text[INET6_ADDRSTRLEN] = {};
  DWORD size = sizeof text;
  if (WSAAddressToStringA(address.lpSockaddr, static_cast<DWORD>(address.iSockaddrLength), nullptr,
                          text, &size) != 0) {
    return {};
  }
  return text;
}

}  // namespace

// Flattens the adapters that are up into one fact per unicast address and one per gateway. An
// adapter with neither adds nothing, and a failed query gives an empty list, which a caller cannot
// tell from having no network.
std::vector<AdapterFact> current_adapter_facts() {
  std::vector<AdapterFact> facts;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // On overflow the call writes the size it needs into size, and the next round allocates that
  // much. The table can grow again between rounds, so the retry repeats, but only up to three
  // calls in all.
  for (int i = 0; i < 3 && result == ERROR_BUFFER_OVERFLOW; ++i) {
    buffer.resize(size);
    result = GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_INCLUDE_GATEWAYS,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return facts;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp) continue;
    const std::string name =
        a->FriendlyName ? utf16_to_utf8(reinterpret_cast<const char16_t*>(a->FriendlyName)) : "";
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      facts.push_back({name, "addr " + address_text(u->Address)});
    }
    for (auto* g = a->FirstGatewayAddress; g; g = g->Next) {
      facts.push_back({name, "gateway " + address_text(g->Address)});
    }
  }
  return facts;
}

namespace {

constexpr wchar_t kListenerClass[] = L"NimbrelSystemEvents";

LRESULT CALLBACK listener_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_POWERBROADCAST &&
      (wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_APMRESUMESUSPEND)) {
    // Null until create_window has stored the pointer, since the window already receives messages
    // while it is being created.
    auto* changed =
        reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (changed) (*changed)();
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// State shared by the owner and the listening thread. The thread runs on a raw pointer to it, so
// the destructor must signal stop and join before any member goes away.
struct SystemEvents::Listener {
  std::function<void()> changed;
  // The baseline for the first comparison, taken during construction; afterwards only the
  // listening thread touches it.
  std::string network = user_network_view(current_adapter_facts(), kTunAdapterName);
  win::UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread thread;

  ~Listener() {
    if (stop) SetEvent(stop.get());
    if (thread.joinable()) thread.join();
  }

  HWND create_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = listener_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kListenerClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return nullptr;
    }
    // Never shown; a message-only window would hear no broadcasts.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kListenerClass, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&changed));
    return window;
  }

  // Creates the window, waits and destroys the window on one thread, because Windows ties a
  // window's messages and its destruction to the creating thread. The callback therefore runs here
  // too, for resumes and address changes alike.
  void run() {
    HWND window = create_window();
    // Auto-reset, so the wait that sees a notice also clears it and the same event serves the next
    // request.
    const win::UniqueHandle address_event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    OVERLAPPED address_change{};
    address_change.hEvent = address_event.get();
    HANDLE notice = nullptr;
    bool watching =
        address_change.hEvent && NotifyAddrChange(&notice, &address_change) == ERROR_IO_PENDING;
    for (;;) {
      HANDLE waits[2] = {stop.get(), address_change.hEvent};
      // The message result is WAIT_OBJECT_0 + count: 2 while watching, 1 once watching has
      // stopped. The address branch must test watching first, or that 1 would be taken for an
      // address change.
      const DWORD count = watching ? 2 : 1;
      const DWORD woke = MsgWaitForMultipleObjects(count, waits, FALSE, INFINITE, QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) break;
      if (watching && woke == WAIT_OBJECT_0 + 1) {
        std::string now = user_network_view(current_adapter_facts(), kTunAdapterName);
        if (now != network) {
          network = std::move(now);
          changed();
        }
        // Each request reports one change only, so it is made again after every notice. If that
        // fails, the loop goes on with resume messages alone.
        watching = NotifyAddrChange(&notice, &address_change) == ERROR_IO_PENDING;
        continue;
      }
      if (woke == WAIT_OBJECT_0 + count) {
        // The queue is emptied completely, as the wait wakes only for input that arrived since the
        // last look. Sent broadcasts reach listener_proc from inside PeekMessageW.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        continue;
      }
      break;  // WAIT_FAILED: nothing more can be heard
    }
    // The pending request still refers to address_change and its event, both locals of this
    // function.
    if (watching) CancelIPChangeNotify(&address_change);
    if (window) DestroyWindow(window);
  }
};

SystemEvents::SystemEvents(std::function<void()> changed)
    : listener_(std::make_unique<Listener>()) {
  // Set before the thread starts, because run reads it without a lock.
  listener_->changed = std::move(changed);
  listener_->thread = std::thread([listener = listener_.get()] { listener->run(); });
}

SystemEvents::~SystemEvents() = default;

}  // namespace nimbrel
