// Windows: a file in the user's own profile already carries an ACL for that user, SYSTEM and
// administrators only; a new file beside it inherits that.

#include <windows.h>

#include <algorithm>
#include <string>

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

// The bytes go to `path`.new, reach the disk and take the place of `path`; after a failure the
// temporary file is gone, `path` is as it was, and the thread's last error tells why. `call` is
// set to the call that failed and `subject` to what it worked on.
BOOL write_beside_and_move(const std::filesystem::path& path, std::string_view bytes,
                           const char*& call, std::string& subject) {
  auto temporary = path;
  temporary += L".new";
  subject = win::narrow(temporary.wstring());
  call = "CreateFileW";
  win::UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!file) return FALSE;
  const auto failed = [&](const char* failed_call) {
    const DWORD code = GetLastError();
    call = failed_call;
    file.reset();
    DeleteFileW(temporary.c_str());
    SetLastError(code);
    return FALSE;
  };
  if (!write_all(file.get(), bytes)) return failed("WriteFile");
  if (!FlushFileBuffers(file.get())) return failed("FlushFileBuffers");
  file.reset();
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    subject += " -> " + win::narrow(path.wstring());
    return failed("MoveFileExW");
  }
  return TRUE;
}

}  // namespace

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const char* call = nullptr;
  std::string subject;
  if (!write_beside_and_move(path, bytes, call, subject)) return win::last_os_error();
  return {};
}

Status replace_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const char* call = nullptr;
  std::string subject;
  if (!write_beside_and_move(path, bytes, call, subject)) {
    return win::last_os_error(call, subject);
  }
  return {};
}

}  // namespace nimbrel
