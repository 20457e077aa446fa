// Windows: the core is "sing-box-x86_64-pc-windows-msvc.exe" or "sing-box.exe"; console tools
// run without a window; elevation goes through the shell verb "runas".

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <optional>
#include <thread>

#include "common/win32.h"
#include "common/windows_command_line.h"
#include "engine/core_process.h"

namespace nimbrel {
namespace {

class WinChild final : public ChildProcess {
 public:
  explicit WinChild(const PROCESS_INFORMATION& info) : info_(info) {}
  ~WinChild() override { close(); }
  WinChild(const WinChild&) = delete;
  WinChild& operator=(const WinChild&) = delete;

  uint32_t id() const override { return info_.dwProcessId; }

  ChildState poll() override {
    if (!info_.hProcess) return ChildState::kExited;
    switch (WaitForSingleObject(info_.hProcess, 0)) {
      case WAIT_OBJECT_0:
        return ChildState::kExited;
      case WAIT_TIMEOUT:
        return ChildState::kRunning;
      default:
        return ChildState::kError;
    }
  }

  void terminate() override {
    if (!info_.hProcess) return;
    // Access denied on a process that has already exited counts as done; other failures are
    // ignored the same way.
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, INFINITE);
    DWORD ignored = 0;
    GetExitCodeProcess(info_.hProcess, &ignored);
    close();
  }

 private:
  void close() {
    if (info_.hThread) CloseHandle(info_.hThread);
    if (info_.hProcess) CloseHandle(info_.hProcess);
    info_.hThread = info_.hProcess = nullptr;
  }

  PROCESS_INFORMATION info_;
};

Result<PROCESS_INFORMATION> create_process(const std::wstring* application, std::wstring line,
                                           HANDLE capture_stdout) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (capture_stdout) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = capture_stdout;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application ? application->c_str() : nullptr, line.data(), nullptr, nullptr,
                      capture_stdout ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    return win::last_os_error();
  }
  return info;
}

/// Full path of a console tool in the system folder. By bare name, CreateProcess and the shell
/// would look in this program's folder and the working folder first, where anyone who can write
/// there could put a tool of their own. Empty when the folder cannot be told.
std::wstring system_tool(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(folder, n) + L"\\" + name;
}

/// Runs a console tool of the system folder, waits for it and returns its standard output
/// (empty when not captured). Nothing on failure.
std::optional<std::string> run_tool(const wchar_t* name, const std::vector<std::string>& args,
                                    bool capture) {
  const std::wstring tool = system_tool(name);
  if (tool.empty()) return std::nullopt;
  HANDLE read_end = nullptr, write_end = nullptr;
  if (capture) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  std::wstring line = quote_windows_argument(tool);
  for (const auto& a : args) {
    line += L' ';
    line += quote_windows_argument(win::wide(a));
  }
  auto started = create_process(&tool, line, write_end);
  if (write_end) CloseHandle(write_end);  // the child holds its own copy
  if (!started) {
    if (read_end) CloseHandle(read_end);
    return std::nullopt;
  }
  std::string output;
  // A reader thread, so that a full pipe never blocks the tool while we wait for it.
  std::thread reader;
  if (read_end) {
    reader = std::thread([read_end, &output] {
      char buffer[4096];
      DWORD n = 0;
      while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
        output.append(buffer, n);
    });
  }
  WaitForSingleObject(started->hProcess, INFINITE);
  if (reader.joinable()) reader.join();
  if (read_end) CloseHandle(read_end);
  CloseHandle(started->hThread);
  CloseHandle(started->hProcess);
  return output;
}

/// ShellExecuteW with "runas" and SW_HIDE; the shell's return value.
INT_PTR run_elevated(const std::wstring& file, const std::wstring& parameters) {
  // The elevation prompt goes through the shell, which needs COM on this (the command) thread.
  const win::ComOnThisThread com;
  return reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", file.c_str(), parameters.c_str(), nullptr, SW_HIDE));
}

}  // namespace

const std::vector<std::string>& core_executable_names() {
  static const std::vector<std::string> names = {"sing-box-x86_64-pc-windows-msvc.exe",
                                                 "sing-box.exe"};
  return names;
}

std::string core_fallback_name() { return "sing-box-x86_64-pc-windows-msvc.exe"; }

std::filesystem::path package_files_dir(const std::filesystem::path&) { return {}; }

std::filesystem::path running_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

Result<std::unique_ptr<ChildProcess>> start_core(const std::filesystem::path& exe,
                                                 const std::filesystem::path& config) {
  // UTF-16 as the system has it, so even a name that is not valid Unicode arrives unchanged.
  const std::wstring application = exe.wstring();
  const std::wstring line =
      L"\"" + application + L"\" run -c " + quote_windows_argument(config.wstring());
  NIMBREL_TRY_ASSIGN(auto started, create_process(&application, line, nullptr));
  return std::unique_ptr<ChildProcess>(std::make_unique<WinChild>(started));
}

Status start_core_elevated(const std::filesystem::path& exe, const std::filesystem::path& config) {
  // Quoted, nothing escaped: a path cannot hold a quote. UTF-16 as the system has it, so even a
  // name that is not valid Unicode arrives unchanged.
  const INT_PTR result = run_elevated(exe.wstring(), L"run -c \"" + config.wstring() + L"\"");
  if (result > 32) return {};
  return Error{"提权启动失败(代码 " + std::to_string(result) + ")"};
}

bool core_process_listed() {
  const auto output = run_tool(L"tasklist.exe", {"/FO", "CSV", "/NH"}, true);
  if (!output) return false;
  return win::narrow(win::wide(*output)).find("sing-box") != std::string::npos;
}

// The core's output is not taken on Windows yet.
std::string core_last_error() { return {}; }

// Windows keeps no record of the cores' owners yet: start-up stops nothing by itself there.
bool orphaned_core_listed() { return false; }

void kill_image(const std::string& image) {
  run_tool(L"taskkill.exe", {"/IM", image, "/F"}, false);
}

Status kill_cores_elevated(std::chrono::milliseconds limit) {
  const std::wstring taskkill = system_tool(L"taskkill.exe");
  if (taskkill.empty()) return Error{"提权结束失败(代码 2)"};
  // Both image names in one elevated run, so one stop asks once; the answer is waited for.
  const std::wstring script = L"/c \"\"" + taskkill + L"\" /IM sing-box.exe /F & \"" + taskkill +
                              L"\" /IM sing-box-x86_64-pc-windows-msvc.exe /F\"";
  const std::wstring shell = system_tool(L"cmd.exe");
  if (shell.empty()) return Error{"提权结束失败(代码 2)"};
  const win::ComOnThisThread com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = shell.c_str();
  info.lpParameters = script.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    return Error{"提权结束失败(代码 " + std::to_string(GetLastError()) + ")"};
  }
  if (!info.hProcess) return {};
  const DWORD waited = WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count()));
  CloseHandle(info.hProcess);
  if (waited != WAIT_OBJECT_0) return Error{"提权结束失败(等待超时)"};
  return {};
}

}  // namespace nimbrel
