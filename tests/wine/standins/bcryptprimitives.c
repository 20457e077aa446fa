// Test stand-in for bcryptprimitives.dll, which wine 8 lacks: the Go runtime of the Windows core
// asks it for random bytes at start. Never shipped.
#include <windows.h>

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

BOOL WINAPI standin_ProcessPrng(PBYTE data, SIZE_T length) {
  // RtlGenRandom takes at most a ULONG at a time.
  while (length > 0) {
    const ULONG chunk = length > 0x40000000 ? 0x40000000 : (ULONG)length;
    if (!SystemFunction036(data, chunk)) return FALSE;
    data += chunk;
    length -= chunk;
  }
  return TRUE;
}
