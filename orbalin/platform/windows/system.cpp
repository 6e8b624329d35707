// Text conversion, programs, the registry proxy, machine facts, DPAPI, URLs and message boxes.
#include <windows.h>
#include <dpapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <sstream>

#include "orbalin/platform/windows/windows.h"

namespace orbalin::platform::windows_backend {
namespace {

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes Windows allocate the text and store its address in `text`,
// hence the cast; LocalFree gives it back once Narrow has copied it. FORMAT_MESSAGE_IGNORE_INSERTS
// leaves placeholders such as %1 alone, since no arguments are passed. A code without a system
// text gives "error N".
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? Narrow(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

// Runs argv; with `out` set, its standard output is collected there.
Result<> Spawn(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty()) return Fail("no program given");
  // A Windows child gets one command line, not a list, so each argument is quoted for the child's
  // usual parser to split back into the same argv.
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line += L' ';
    line += QuoteArgument(Wide(a));
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (out) {
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return Fail("pipe: " + SystemText(GetLastError()));
    // Both pipe ends are created inheritable, but the child needs only the write end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (out) {
    // STARTF_USESTDHANDLES covers all three handles at once, so stderr and stdin are filled with
    // our own.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Handles are
  // inherited only when output is collected.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, out != nullptr, CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &process);
  // Saved at once, because the CloseHandle calls below can change the last error.
  DWORD start_error = GetLastError();
  // The parent's write end must be closed before reading, or ReadFile would wait for an end of the
  // pipe that does not come.
  if (out) CloseHandle(write_end);
  if (!started) {
    if (out) CloseHandle(read_end);
    return Fail("exec: \"" + argv[0] + "\": " + SystemText(start_error));
  }
  if (out) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) out->append(buffer, n);
    CloseHandle(read_end);
  }
  // The wait comes after the pipe is drained; the other way round, a child with more output than
  // the pipe holds would block on its write while we wait for it.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // The code is unsigned, so a program that returns -1 is reported as exit status 4294967295.
  if (code != 0) return Fail("exit status " + std::to_string(code));
  return {};
}

}  // namespace

// The first call measures, the second fills. The length is passed explicitly, so no terminator is
// needed or counted; the API rejects a zero length, hence the early return. The two bytes of "é"
// become one wide character.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += argument[i];
  }
  out += L'"';
  return out;
}

Result<> WinPrograms::Run(const std::vector<std::string>& argv) { return Spawn(argv, nullptr); }

Result<std::string> WinPrograms::Output(const std::vector<std::string>& argv) {
  std::string out;
  auto done = Spawn(argv, &out);
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<> RegProxy::Set(const std::string& host, int port) {
  const std::string server = host + ":" + std::to_string(port);
  for (const auto& argv : {std::vector<std::string>{"reg", "add", kInternetSettings, "/v", "ProxyEnable", "/t",
                                                    "REG_DWORD", "/d", "1", "/f"},
                           std::vector<std::string>{"reg", "add", kInternetSettings, "/v", "ProxyServer", "/t",
                                                    "REG_SZ", "/d", server, "/f"}}) {
    if (auto done = programs_->Run(argv); !done) return done;
  }
  return {};
}

// ProxyEnable goes to 0 first, so the proxy is already switched off when the delete of ProxyServer
// runs, whatever that returns.
Result<> RegProxy::Clear() {
  for (const auto& argv : {std::vector<std::string>{"reg", "add", kInternetSettings, "/v", "ProxyEnable", "/t",
                                                    "REG_DWORD", "/d", "0", "/f"},
                           std::vector<std::string>{"reg", "delete", kInternetSettings, "/v", "ProxyServer", "/f"}}) {
    if (auto done = programs_->Run(argv); !done) return done;  // a missing ProxyServer fails here
  }
  return {};
}

Result<std::string> WinSystemInfo::HomeDir() {
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return Narrow(profile);
  wchar_t* path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) {
    std::string out = Narrow(path);
    CoTaskMemFree(path);
    return out;
  }
  return Fail("%USERPROFILE% is not defined");
}

Result<std::string> WinSystemInfo::MachineID() {
  wchar_t value[128];
  DWORD size = sizeof value;
  // size counts bytes, and a value too long for the buffer comes back as an error, not cut short.
  // RegGetValueW ends the string with a null, which Narrow relies on. RRF_SUBKEY_WOW6464KEY reads
  // the 64-bit registry view from a 32-bit process too.
  LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
  if (status != ERROR_SUCCESS) return Fail("MachineGuid: " + SystemText(static_cast<DWORD>(status)));
  return Narrow(value);
}

Result<ScreenSize> WinSystemInfo::Screen() {
  auto out = programs_->Output(
      {"powershell", "-NoProfile", "-Command",
       "Add-Type -AssemblyName System.Windows.Forms; $b = [System.Windows.Forms.Screen]::PrimaryScreen.Bounds; "
       "Write-Output \"$($b.Width) $($b.Height)\""});
  // A failed parse can leave this half filled; the system metrics then overwrite both fields.
  ScreenSize size;
  if (out) {
    std::istringstream in(*out);
    if (in >> size.width >> size.height && size.width > 0 && size.height > 0) return size;
  }
  // Without powershell (Windows PE, wine) the system metrics say the same.
  size = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (size.width > 0 && size.height > 0) return size;
  return Fail(out ? "powershell gave no screen size" : out.error().text);
}

Result<std::string> DpapiProtection::Protect(std::string_view plain) {
  // DATA_BLOB has no const form, and the input is only read. CRYPTPROTECT_UI_FORBIDDEN makes the
  // call fail instead of prompting; without the local-machine flag the blob is tied to the current
  // user.
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"orbalin", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Fail("CryptProtectData: " + SystemText(GetLastError()));
  }
  std::string sealed(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;  // a DPAPI blob starts with its version, 01 00 00 00: never '{'
}

Result<std::string> DpapiProtection::Unprotect(std::string_view sealed) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Fail("CryptUnprotectData: " + SystemText(GetLastError()));
  }
  // The bytes are copied before LocalFree, as the API allocated pbData and leaves freeing it to
  // the caller.
  std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return plain;
}

Result<> ShellBrowser::OpenURL(const std::string& url) {
  auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", Wide(url).c_str(), nullptr, nullptr,
                                                      SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; the result is not a real handle and needs
  // no closing.
  if (code <= 32) return Fail("ShellExecute " + url + ": " + SystemText(static_cast<DWORD>(code)));
  return {};
}

int WinMessageBox::Show(const std::string& text, const std::string& caption) {
  // MessageBoxW of user32.dll, loaded on first use; no owner window, flags 0 (one OK button).
  using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  // Initialised once, even with several threads calling. A failed load is kept as null and not
  // tried again; Show then returns 0, which differs from kButtonOK.
  static MessageBoxFn message_box = [] {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    return user32 ? reinterpret_cast<MessageBoxFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")))
                  : nullptr;
  }();
  if (!message_box) return 0;
  return message_box(nullptr, Wide(text).c_str(), Wide(caption).c_str(), 0);
}

Platform MakePlatform() {
  Platform p;
  // One WinPrograms serves the proxy, the screen query and the callers of p.programs.
  auto programs = std::make_shared<WinPrograms>();
  p.tray = std::make_shared<WinTray>();
  p.dialog = std::make_shared<WinMessageBox>();
  p.browser = std::make_shared<ShellBrowser>();
  p.system = std::make_shared<WinSystemInfo>(programs);
  p.programs = programs;
  p.protection = std::make_shared<DpapiProtection>();
  p.proxy = std::make_shared<RegProxy>(programs);
  return p;
}

}  // namespace orbalin::platform::windows_backend
