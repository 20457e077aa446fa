#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <vector>

#include "common/win32.h"
#include "engine/secure_random.h"

namespace nimbrel {

Result<std::vector<unsigned char>> random_bytes(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  const NTSTATUS status = BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return Error{win::os_error_text(static_cast<unsigned long>(status))};
  return raw;
}

}  // namespace nimbrel
