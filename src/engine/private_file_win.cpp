// Windows: a file in the user's own profile already carries an ACL for that user, SYSTEM and
// administrators only; writing it plainly keeps that.

#include <windows.h>

#include "common/win32.h"
#include "engine/private_file.h"

namespace nimbrel {

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win::last_os_error();
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      const Error error = win::last_os_error();
      CloseHandle(file);
      return error;
    }
    done += written;
  }
  if (!CloseHandle(file)) return win::last_os_error();
  return {};
}

}  // namespace nimbrel
