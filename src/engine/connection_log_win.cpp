#include <windows.h>

#include <string>

#include "engine/connection_log.h"

namespace nimbrel {

void append_connect_log(const std::filesystem::path& path, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  // Append-only access: the system puts every write at the end of the file, whoever wrote or
  // deleted in between. Full sharing, so that reading, clearing or another writer never has to
  // wait for this line, and this line never fails because of them.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  cap_connect_log(path);
}

}  // namespace nimbrel
