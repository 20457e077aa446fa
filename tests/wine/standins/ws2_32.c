// Test stand-in for ws2_32.dll: every export goes to wine's own ws2_32 (copied in as ws2wine.dll),
// except WSAIoctl, which accepts SIO_UDP_NETRESET. Go sets it on every UDP socket and wine
// answers WSAEOPNOTSUPP, which fails all of the core's UDP. Never shipped.
#include <winsock2.h>
#include <windows.h>

#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

typedef int(WSAAPI* wsaioctl_fn)(SOCKET, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                 LPWSAOVERLAPPED, LPWSAOVERLAPPED_COMPLETION_ROUTINE);

int WSAAPI standin_WSAIoctl(SOCKET s, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                            DWORD out_size, LPDWORD returned, LPWSAOVERLAPPED overlapped,
                            LPWSAOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (code == SIO_UDP_NETRESET) {
    if (returned) *returned = 0;
    return 0;
  }
  static wsaioctl_fn real;
  if (!real) {
    HMODULE wine = LoadLibraryW(L"ws2wine.dll");
    real = wine ? (wsaioctl_fn)(void (*)(void))GetProcAddress(wine, "WSAIoctl") : NULL;
  }
  if (!real) return SOCKET_ERROR;
  return real(s, code, in, in_size, out, out_size, returned, overlapped, routine);
}
