// nimbrel-tun.exe: started elevated by the client for a TUN connect. Takes exactly one argument,
// the configuration in base64, and runs the core found in its own folder with "run -c stdin",
// the configuration written to its standard input. The core runs inside a job that ends it when
// this process ends, however that happens: the client's elevated kill of this process (the one it
// recorded) takes the core with it. Exits with the core's exit code.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>

#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/core_process.h"
#include "engine/elevation_step.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

/// The configuration from the command line: one argument, strict base64; nothing else counts.
std::optional<std::string> configuration_argument() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return std::nullopt;
  std::optional<std::string> text;
  if (argc == 2 && wcslen(argv[1]) <= kElevationStepMaxArgument) {
    text = decode_base64(win::narrow(argv[1]));
  }
  LocalFree(argv);
  return text;
}

/// The core beside this program, in the client's lookup order; empty when there is none.
std::filesystem::path core_beside_me() {
  const auto folder = running_executable_path().parent_path();
  if (folder.empty()) return {};
  for (const auto& name : core_executable_names()) {
    const auto core = folder / win::wide(name);
    const DWORD attributes = GetFileAttributesW(core.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return core;
    }
  }
  return {};
}

win::UniqueHandle job_ending_with_me() {
  win::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return {};
  }
  return job;
}

bool write_all(HANDLE pipe, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 16));
    if (!WriteFile(pipe, bytes.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

uint32_t run_core(const std::filesystem::path& core, const std::string& config) {
  const win::UniqueHandle job = job_ending_with_me();
  if (!job) return kStepSystemError;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return kStepSystemError;
  win::UniqueHandle input(read_end), writer(write_end);
  if (!SetHandleInformation(writer.get(), HANDLE_FLAG_INHERIT, 0)) return kStepSystemError;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = L"\"" + core.wstring() + L"\" run -c stdin";
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job: it never runs a moment outside it.
  if (!CreateProcessW(core.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    return kStepSystemError;
  }
  const win::UniqueHandle process(info.hProcess), thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get()) ||
      ResumeThread(thread.get()) == DWORD(-1)) {
    TerminateProcess(process.get(), kStepSystemError);
    return kStepSystemError;
  }
  // Only the core holds the read end now: a core that ends fails the write instead of hanging it.
  input.reset();
  const bool handed = write_all(writer.get(), config);
  writer.reset();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = kStepSystemError;
  if (!GetExitCodeProcess(process.get(), &code)) code = kStepSystemError;
  return handed || code != 0 ? code : kStepSystemError;
}

}  // namespace
}  // namespace nimbrel

int main() {
  using namespace nimbrel;
  const auto config = configuration_argument();
  if (!config) return static_cast<int>(kStepBadArguments);
  const auto core = core_beside_me();
  if (core.empty()) return static_cast<int>(kStepNoCore);
  return static_cast<int>(run_core(core, *config));
}
