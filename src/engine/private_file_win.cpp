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

Status replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = path;
  temporary += L".new";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win::last_os_error();
  const auto failed = [&] {
    const Error error = win::last_os_error();
    CloseHandle(file);
    DeleteFileW(temporary.c_str());
    return error;
  };
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return failed();
    done += written;
  }
  if (!FlushFileBuffers(file)) return failed();
  CloseHandle(file);
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const Error error = win::last_os_error();
    DeleteFileW(temporary.c_str());
    return error;
  }
  return {};
}

}  // namespace nimbrel
