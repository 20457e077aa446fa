// Test-only stand-in for Windows' bcryptprimitives.dll, which wine 8 lacks: Go's runtime (and so
// sing-box.exe) loads ProcessPrng from it at start-up. Put into a test prefix's system32 only;
// never shipped.

#include <windows.h>
#include <ntsecapi.h>

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  while (size > 0) {
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : (ULONG)size;
    if (!RtlGenRandom(data, chunk)) return FALSE;
    data += chunk;
    size -= chunk;
  }
  return TRUE;
}
