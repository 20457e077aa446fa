/*
 * Checks the Windows helpers against the running system: error texts, the COM guard and the UTF-8
 * to UTF-16 conversions. Error texts are compared by their shape or with each other, not with
 * fixed system messages, whose wording depends on the system's language. The COM cases run on
 * threads of their own, and the last-error cases set the error right before the call that reads
 * it.
 */
#include "common/win32.h"

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <objbase.h>

#include <thread>

namespace nimbrel::win {
namespace {

TEST(OsErrorText, SystemMessageThenCode) {
  for (unsigned long code : {2ul, 5ul, 183ul}) {
    const std::string text = os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(message.back(), ' ') << text;
    // "OS Error" opens the text message_for builds when no table has a message, so finding it
    // means the lookup failed.
    EXPECT_EQ(message.find("OS Error"), std::string::npos) << "no system message for " << code;
  }
  EXPECT_NE(os_error_text(2), os_error_text(5));
}

TEST(OsErrorText, UnknownCodeStillNamesTheCode) {
  // The top bit is clear, so the code is not taken for a wrapped HRESULT and goes straight to the
  // built text. The number after "returned error" comes from GetLastError and is left unchecked.
  const std::string text = os_error_text(0x2FFFFFFFul);
  EXPECT_EQ(text.rfind("OS Error 805306367 (FormatMessageW() returned error ", 0), 0u) << text;
  const std::string suffix = " (os error 805306367)";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
}

TEST(OsErrorText, WinHttpCodesAndWrappedCodesHaveMessagesToo) {
  // WinHTTP's codes: timed out, unrecognised scheme, name not resolved, cannot connect.
  for (unsigned long code : {12002ul, 12006ul, 12007ul, 12029ul}) {
    const std::string text = os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    // Holds whether the message came from a loaded winhttp.dll or from the built-in fallback list.
    EXPECT_EQ(text.find("FormatMessageW"), std::string::npos) << text;
  }
  EXPECT_NE(os_error_text(12006), os_error_text(12029));
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), as WebView2 reports a missing runtime.
  const std::string wrapped = os_error_text(0x80070002ul);
  // 0x80070002 carries facility 7 (Win32) and code 2 in its low 16 bits. The message is that of
  // code 2, but the suffix keeps the whole value, 2147942402.
  EXPECT_EQ(wrapped, os_error_text(2).substr(0, os_error_text(2).find(" (os error")) +
                         " (os error 2147942402)");
}

TEST(ComOnThisThread, InitialisesForItsLifeAndLeavesAnotherApartmentAlone) {
  const auto apartment = [] {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT result = CoGetApartmentType(&type, &qualifier);
    // Everything but the multithreaded apartment counts as "sta", because a process's first
    // single-threaded apartment reports a type of its own, the main STA.
    return result == CO_E_NOTINITIALIZED ? std::string("none")
           : FAILED(result)              ? std::string("error")
           : type == APTTYPE_MTA         ? std::string("mta")
                                         : std::string("sta");
  };
  // A fresh thread starts without COM, whatever the test runner's thread has done.
  std::thread([&] {
    ASSERT_EQ(apartment(), "none");
    {
      const ComOnThisThread com;
      EXPECT_EQ(apartment(), "sta");
      {
        // CoInitializeEx returns S_FALSE here, which still counts as success, so this guard makes
        // its own matching CoUninitialize and the outer one's count remains.
        const ComOnThisThread again;
        EXPECT_EQ(apartment(), "sta");
      }
      EXPECT_EQ(apartment(), "sta") << "the outer one still holds it";
    }
    EXPECT_EQ(apartment(), "none") << "balanced";
  }).join();
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      // The apartment request fails with RPC_E_CHANGED_MODE, so the destructor must skip
      // CoUninitialize; calling it would end the apartment the thread set up itself.
      const ComOnThisThread com;
      EXPECT_EQ(apartment(), "mta");
    }
    EXPECT_EQ(apartment(), "mta") << "not ended by a guard that did not start it";
    CoUninitialize();
  }).join();
}

TEST(OsErrorText, LastErrorIsTheThreadsError) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_os_error().text, os_error_text(ERROR_ACCESS_DENIED));
  // Set again because building the texts above calls system functions that may change the last
  // error.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_os_error("CreateFileW", "C:\\data\\cores.txt.new").text,
            "CreateFileW C:\\data\\cores.txt.new: " + os_error_text(ERROR_ACCESS_DENIED));
}

TEST(WideText, NonAsciiRoundTripThroughTheFileSystem) {
  // A file whose name needs UTF-16 is created through the wide API and found by its UTF-8 name.
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // GetTempPathW's result ends in a backslash, so the name is appended directly. The emoji lies
  // above U+FFFF and exercises surrogate pairs in both directions.
  const std::string name = narrow(temp) + "nimbrel 加速 😀 é.txt";
  HANDLE file = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << last_os_error().text;
  CloseHandle(file);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(name).c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << last_os_error().text;
  FindClose(search);
  // cFileName holds the last path component only, hence the comparison without the folder.
  EXPECT_EQ(narrow(found.cFileName), "nimbrel 加速 😀 é.txt");
  EXPECT_TRUE(DeleteFileW(wide(name).c_str()));
}

}  // namespace
}  // namespace nimbrel::win
