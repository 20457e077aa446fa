// Windows: the core is "sing-box-x86_64-pc-windows-msvc.exe" or "sing-box.exe"; console tools
// run without a window; elevation goes through the shell verb "runas".
// Only cores this client started are counted or ended: other programs ship a "sing-box.exe" of
// their own. Each start is recorded (process id and creation time) in the data folder, so a run
// after a crash still knows its orphan, and a reused process id is never taken for it.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <mutex>
#include <optional>
#include <utility>

#include "common/base64_encode.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "common/windows_command_line.h"
#include "engine/app_dirs.h"
#include "engine/core_process.h"
#include "engine/core_record.h"
#include "engine/elevation_step.h"
#include "engine/private_file.h"

namespace nimbrel {
namespace {

/// The handles CreateProcessW hands back, each with its owner.
struct StartedProcess {
  win::UniqueHandle process;
  win::UniqueHandle thread;
  DWORD id = 0;
};

class WinChild final : public ChildProcess {
 public:
  explicit WinChild(StartedProcess started) : started_(std::move(started)) {}

  uint32_t id() const override { return started_.id; }

  ChildState poll() override {
    if (!started_.process) return ChildState::kExited;
    switch (WaitForSingleObject(started_.process.get(), 0)) {
      case WAIT_OBJECT_0:
        return ChildState::kExited;
      case WAIT_TIMEOUT:
        return ChildState::kRunning;
      default:
        return ChildState::kError;
    }
  }

  void terminate() override {
    if (!started_.process) return;
    // Access denied on a process that has already exited counts as done; other failures are
    // ignored the same way.
    TerminateProcess(started_.process.get(), 1);
    WaitForSingleObject(started_.process.get(), INFINITE);
    DWORD ignored = 0;
    GetExitCodeProcess(started_.process.get(), &ignored);
    started_.thread.reset();
    started_.process.reset();
  }

 private:
  StartedProcess started_;
};

Result<StartedProcess> create_process(const std::wstring& application, std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return win::last_os_error();
  }
  return StartedProcess{win::UniqueHandle(info.hProcess), win::UniqueHandle(info.hThread),
                        info.dwProcessId};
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

/// ShellExecuteExW with "runas" and SW_HIDE: the shell's code (above 32 on success) and, when
/// `process` is given, the started process once the user has consented.
INT_PTR run_elevated(const std::wstring& file, const std::wstring& parameters,
                     win::UniqueHandle* process = nullptr) {
  // The elevation prompt goes through the shell, which needs COM on this (the command) thread.
  const win::ComOnThisThread com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog of the shell's own: the caller reports the code (as ShellExecuteW does).
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (process ? SEE_MASK_NOCLOSEPROCESS : 0);
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  const BOOL ok = ShellExecuteExW(&info);
  INT_PTR code = reinterpret_cast<INT_PTR>(info.hInstApp);
  // hInstApp carries the SE_ERR_ code; a failure without one still must not read as success.
  if (!ok && code > 32) code = static_cast<INT_PTR>(GetLastError());
  if (!ok && code > 32) code = SE_ERR_ACCESSDENIED;
  if (ok && code <= 32) code = 33;
  if (process) process->reset(ok ? info.hProcess : nullptr);
  return code;
}

// ---- The record of the cores this client started ----

constexpr wchar_t kRecordName[] = L"cores.txt";

// Starts, status polls and kills come from different threads.
std::mutex record_lock;

std::optional<uint64_t> creation_time(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

/// The recorded process itself, still running, opened with `access` (query rights added); null
/// when it has ended, its id now belongs to another process, or the rights are denied.
win::UniqueHandle open_recorded(const CoreRecord& core, DWORD access) {
  win::UniqueHandle process(
      OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(core.pid)));
  if (!process) return {};
  DWORD code = 0;
  if (creation_time(process.get()) != core.start_time ||
      !GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) {
    return {};
  }
  return process;
}

// Limited query rights are granted even on an elevated process of the same user.
bool still_running(const CoreRecord& core) { return static_cast<bool>(open_recorded(core, 0)); }

// What a line names now. Only an end or another creation time prunes; a process that cannot be
// looked at (its rights denied) keeps its line, though nothing is done to it. Windows shows no
// command line here: the creation time alone says it is still the process the line was made for.
RecordedProcess judge(const CoreRecord& core) {
  const win::UniqueHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(core.pid)));
  if (!process) {
    return GetLastError() == ERROR_INVALID_PARAMETER ? RecordedProcess::gone
                                                     : RecordedProcess::unlike_ours;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) {
    return RecordedProcess::gone;
  }
  const auto created = creation_time(process.get());
  if (!created) return RecordedProcess::unlike_ours;
  return judge_recorded_process(core, created, std::nullopt);
}

std::filesystem::path record_path() {
  auto dir = resolve_app_data_dir();
  return dir ? *dir / kRecordName : std::filesystem::path();
}

std::string read_text(const std::filesystem::path& file) {
  const win::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return {};
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(handle.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    text.append(buffer, n);
  }
  return text;
}

/// Replaces the record in one step: a crash mid-write leaves the old record, never half of one.
Status write_record(const std::filesystem::path& file, const std::vector<CoreRecord>& cores) {
  if (cores.empty()) {
    if (DeleteFileW(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return win::last_os_error();
  }
  NIMBREL_TRY(create_app_data_dir(file.parent_path()));
  return replace_private_file(file, encode_core_records(cores));
}

/// The lines of the record that stay, and which of them are our running cores. Ended cores and
/// damaged lines leave the record. Call with record_lock held.
struct RecordLines {
  std::vector<CoreRecord> kept;
  std::vector<CoreRecord> ours;
};

RecordLines read_and_prune() {
  const auto file = record_path();
  if (file.empty()) return {};
  const std::string text = read_text(file);
  RecordLines lines;
  for (const auto& core : decode_core_records(text)) {
    const RecordedProcess now = judge(core);
    if (now == RecordedProcess::gone) continue;
    lines.kept.push_back(core);
    if (now == RecordedProcess::ours) lines.ours.push_back(core);
  }
  if (encode_core_records(lines.kept) != text) (void)write_record(file, lines.kept);
  return lines;
}

std::vector<CoreRecord> running_cores_locked() { return read_and_prune().ours; }

std::vector<CoreRecord> running_cores() {
  const std::lock_guard lock(record_lock);
  return running_cores_locked();
}

/// Adds the started process to the record. A core that cannot be recorded could not be told
/// from another program's after a crash, so the caller ends it and fails the start.
Status remember_core(HANDLE process, const std::filesystem::path& exe, bool elevated) {
  const auto created = creation_time(process);
  if (!created) return win::last_os_error();
  NIMBREL_TRY_ASSIGN(const auto dir, resolve_app_data_dir());
  const std::lock_guard lock(record_lock);
  auto cores = read_and_prune().kept;
  const auto own_start = creation_time(GetCurrentProcess());
  CoreRecord core{GetProcessId(process), *created, win::narrow(exe.filename().wstring()), elevated};
  core.owner_pid = GetCurrentProcessId();
  core.owner_start_time = own_start.value_or(0);
  cores.push_back(core);
  return write_record(dir / kRecordName, cores);
}

bool same_image(const std::string& a, const std::string& b) {
  return CompareStringOrdinal(win::wide(a).c_str(), -1, win::wide(b).c_str(), -1, TRUE) ==
         CSTR_EQUAL;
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
  NIMBREL_TRY_ASSIGN(auto started, create_process(application, line));
  const HANDLE process = started.process.get();
  auto child = std::make_unique<WinChild>(std::move(started));
  if (auto recorded = remember_core(process, exe, false); !recorded) {
    child->terminate();
    return Error{recorded.error()};
  }
  return std::unique_ptr<ChildProcess>(std::move(child));
}

Status start_core_elevated(const std::filesystem::path& exe, const std::filesystem::path&,
                           std::string_view config_text) {
  const auto failed = [](INT_PTR code) {
    return Error{"提权启动失败(代码 " + std::to_string(code) + ")"};
  };
  // A missing core fails before anyone is asked for consent.
  const DWORD attributes = GetFileAttributesW(exe.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return failed(SE_ERR_FNF);
  }
  // The step beside the core runs the core of its own folder with this very text: nothing the
  // user's programs can write is read after consent.
  const std::string argument = encode_base64(config_text);
  if (argument.size() > kElevationStepMaxArgument) return failed(ERROR_FILENAME_EXCED_RANGE);
  win::UniqueHandle process;
  const INT_PTR result = run_elevated((exe.parent_path() / kElevationStepName).wstring(),
                                      win::wide(argument), &process);
  if (result <= 32) return failed(result);
  // The shell hands back no process when the file was opened by another program.
  if (!process) return {};
  // The step stands for the core: it runs as long as the core does, and ending it ends the core
  // (its job). Recorded under the core's name, so the kills by image name still find it.
  if (auto recorded = remember_core(process.get(), exe, true); !recorded) {
    // Not recorded means never found again: end it now, which the elevated start's own handle
    // may do.
    TerminateProcess(process.get(), 1);
    return Error{recorded.error()};
  }
  return {};
}

bool core_process_listed() { return !running_cores().empty(); }

bool orphaned_core_listed() {
  for (const auto& core : running_cores()) {
    CoreRecord owner;
    owner.pid = core.owner_pid;
    owner.start_time = core.owner_start_time;
    if (core.owner_pid == 0 || !still_running(owner)) return true;
  }
  return false;
}

// The core's output is not taken on Windows yet.
std::string core_last_error() { return {}; }

uint64_t core_error_count() { return 0; }

void kill_image(const std::string& image) {
  for (const auto& core : running_cores()) {
    if (!same_image(core.exe, image)) continue;
    // Denied for an elevated core: kill_cores_elevated asks for the rights.
    const auto process = open_recorded(core, PROCESS_TERMINATE | SYNCHRONIZE);
    if (!process) continue;
    TerminateProcess(process.get(), 1);
    // As taskkill does, return once the end is under way; a core stuck in a driver call is
    // left to the next look.
    WaitForSingleObject(process.get(), 5000);
  }
}

Status kill_cores_elevated(std::chrono::milliseconds limit) {
  std::wstring parameters = L"/F";
  for (const auto& core : running_cores()) parameters += L" /PID " + std::to_wstring(core.pid);
  // No prompt at all when nothing of ours survived.
  if (parameters == L"/F") return {};
  const std::wstring taskkill = system_tool(L"taskkill.exe");
  if (taskkill.empty()) return Error{"提权结束失败(代码 2)"};
  // Every core in one elevated run, so one stop asks once; its answer is waited for.
  win::UniqueHandle process;
  const INT_PTR result = run_elevated(taskkill, parameters, &process);
  if (result <= 32) return Error{"提权结束失败(代码 " + std::to_string(result) + ")"};
  if (!process) return {};
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return Error{"提权结束失败(等待超时)"};
  }
  return {};
}

}  // namespace nimbrel
