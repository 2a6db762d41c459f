// Pseudo consoles came with Windows 10 1809; the headers show them only from that version on.
#define NTDDI_VERSION 0x0A000006
#include <windows.h>

#include <future>
#include <thread>

#include "proc.h"
#include "sys/process.h"
#include "sys/utf16.h"

namespace testing_support {
namespace {

// When the last write end has closed, ReadFile fails with a broken pipe; that ends the loop just
// as an empty read does.
std::string readAll(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD n;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

class WinChild : public Child {
 public:
  WinChild(PROCESS_INFORMATION pi, HANDLE out, HANDLE err) : pi_(pi), out_(out), err_(err) {}
  // Ends and reaps a child nobody waited for before its handles go, since Kill and Wait both need
  // the process handle.
  ~WinChild() override {
    if (!waited_) {
      Kill();
      Wait();
    }
    CloseHandle(out_);
    CloseHandle(err_);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  bool ReadLine(std::string& line) override {
    line.clear();
    char c;
    DWORD n;
    for (;;) {
      if (!::ReadFile(out_, &c, 1, &n, nullptr) || n == 0) return !line.empty();
      if (c == '\n') return true;
      // Dropping carriage returns makes "ab\r\n" read as "ab", so tests compare the same lines on
      // both platforms.
      if (c != '\r') line.push_back(c);
    }
  }
  std::string ReadOut() override { return readAll(out_); }
  std::string ReadErr() override { return readAll(err_); }
  bool Interrupt() override { return false; }
  // 137 is the code PosixChild reports for a killed child (128 + 9).
  void Kill() override { TerminateProcess(pi_.hProcess, 137); }
  int Wait() override {
    WaitForSingleObject(pi_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    waited_ = true;
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION pi_;
  HANDLE out_, err_;
  bool waited_ = false;
};

}  // namespace

std::unique_ptr<Child> Child::Start(const std::string& program,
                                    const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!CreatePipe(&outR, &outW, &sa, 0) || !CreatePipe(&errR, &errW, &sa, 0)) return nullptr;
  // The pipes are made inheritable for the sake of their write ends. The read ends are taken out
  // again, as the child is started with handle inheritance on.
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  // CreateProcessW takes one command line, not a list, and may write into the buffer, so it has to
  // be a string of our own that can change.
  std::wstring cmd = sys::Widen(sys::CommandLine(program, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = outW;
  si.hStdError = errW;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL ok =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The parent's copies of the write ends must go, or reading would not end when the child does.
  CloseHandle(outW);
  CloseHandle(errW);
  if (!ok) return nullptr;
  return std::make_unique<WinChild>(pi, outR, errR);
}

ConsoleResult RunInConsole(const std::string& program, const std::vector<std::string>& args) {
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!CreatePipe(&inRead, &inWrite, nullptr, 0)) return {-1, "no pipe"};
  if (!CreatePipe(&outRead, &outWrite, nullptr, 0)) {
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return {-1, "no pipe"};
  }
  HPCON console = nullptr;
  // Wide and tall enough that nothing the program writes wraps or scrolls away.
  const HRESULT made = CreatePseudoConsole(COORD{250, 200}, inRead, outWrite, 0, &console);
  // Both ends belong to the console's side. An outWrite left open here would keep the reader below
  // from ever seeing the end.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (FAILED(made)) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    return {-1, "no pseudo console"};
  }
  SIZE_T size = 0;
  // This first call fails by design and just reports the size needed. The string then owns the
  // list's memory, so it has to live until the list is deleted.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attributes(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  InitializeProcThreadAttributeList(list, 1, 0, &size);
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console,
                            nullptr, nullptr);
  STARTUPINFOEXW si{};
  // The size covers the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT makes
  // CreateProcessW look at the attribute list.
  si.StartupInfo.cb = sizeof si;
  // No standard handles at all: the test's own would otherwise be passed on, and the program would
  // write to them instead of the console.
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.lpAttributeList = list;
  // With /s, cmd.exe strips the outer pair of quotes and keeps the rest: /c ""C:\a b.exe" -x" runs
  // "C:\a b.exe" -x. /d skips the AutoRun commands of the machine.
  std::wstring cmd = L"cmd.exe /d /s /c \"" + sys::Widen(sys::CommandLine(program, args)) + L"\"";
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, nullptr, &si.StartupInfo, &pi);
  std::string written;
  // Reads while the program runs, because a full pipe would stall the console and with it the
  // program.
  std::thread reader([&] {
    char buf[4096];
    DWORD n;
    while (ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n > 0) written.append(buf, n);
  });
  DWORD code = static_cast<DWORD>(-1);
  if (started) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  // Closing the console flushes what it still holds and ends its output, and so the reader.
  ClosePseudoConsole(console);
  // `written` belongs to the reader until this join; the text is used and outRead closed only
  // afterwards.
  reader.join();
  CloseHandle(inWrite);
  CloseHandle(outRead);
  DeleteProcThreadAttributeList(list);
  if (!started) return {-1, "cmd.exe did not start"};
  return {static_cast<int>(code), ScreenText(written)};
}

std::string HelperPath() {
  return BuiltProgram(ORVANE_HELPER_BIN);
}

// The build names it with a Unix path; Wine shows the Unix root as drive Z:.
std::string BuiltProgram(const std::string& buildPath) {
  // A leading slash decides: "/b/x" becomes "Z:\b\x", while "C:/b/x" comes back unchanged.
  std::string p = buildPath;
  if (p.starts_with("/")) {
    p = "Z:" + p;
    for (char& c : p)
      if (c == '/') c = '\\';
  }
  return p;
}

void DefaultBrokenPipeSignal() {}

}  // namespace testing_support
