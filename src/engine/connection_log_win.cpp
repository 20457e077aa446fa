#include <windows.h>

#include <string>

#include "common/unique_handle.h"
#include "engine/connection_log.h"

namespace nimbrel {

void append_connect_log(const std::filesystem::path& path, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  // Append-only access: the system puts every write at the end of the file, whoever wrote or
  // deleted in between. Full sharing, so that reading, clearing or another writer never has to
  // wait for this line, and this line never fails because of them.
  {
    const win::UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  cap_connect_log(path);
}

}  // namespace nimbrel
