// Windows: a file in the user's own profile already carries an ACL for that user, SYSTEM and
// administrators only; writing it plainly keeps that.

#include <windows.h>

#include <algorithm>

#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/private_file.h"

namespace nimbrel {
namespace {

// Every byte, or FALSE with the thread's last error.
BOOL write_all(HANDLE file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return FALSE;
    done += written;
  }
  return TRUE;
}

}  // namespace

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return win::last_os_error();
  if (!write_all(file.get(), bytes)) return win::last_os_error();
  if (!file.close()) return win::last_os_error();
  return {};
}

Status replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = path;
  temporary += L".new";
  const std::string name = win::narrow(temporary.wstring());
  win::UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!file) return win::last_os_error("CreateFileW", name);
  const auto failed = [&](const char* call, const std::string& subject) {
    const Error error = win::last_os_error(call, subject);
    file.reset();
    DeleteFileW(temporary.c_str());
    return error;
  };
  if (!write_all(file.get(), bytes)) return failed("WriteFile", name);
  if (!FlushFileBuffers(file.get())) return failed("FlushFileBuffers", name);
  file.reset();
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failed("MoveFileExW", name + " -> " + win::narrow(path.wstring()));
  }
  return {};
}

}  // namespace nimbrel
