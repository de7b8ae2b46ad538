// The Windows self-decrypting stub: run as the program a build made, it reads its own
// trailer, shows its first text and asks for the password (and the folder to restore into)
// in a dialog, restores the files with the engine it is linked with through Decode, and
// shows its second text. Scripted use: --out DIR, --password-stdin, --quiet.
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/strings.h"
#include "program_image.h"
#include "progress/texts.h"
#include "restore_files.h"
#include "stub_resources.h"
#include "zark/zark.h"

namespace {

using namespace zk::winstub;

// The product's caption, for every window of the stub.
const wchar_t* const kCaption = reinterpret_cast<const wchar_t*>(zk::progress::kProductCaption);
constexpr int kMaxPasswordChars = 255;

struct Options {
  std::wstring out;
  bool out_given = false;
  bool password_stdin = false;
  bool quiet = false;
  bool license = false;
  bool help = false;
};

bool g_quiet = false;

void WriteUtf8(DWORD which, const std::wstring& text) {
  HANDLE h = GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  const std::wstring line = text + L"\n";
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), n, nullptr,
                      nullptr);
  DWORD wrote = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
}

// A message for the user: a message box, or a line on standard output (information) or
// standard error (warnings and errors) with --quiet.
void Tell(const std::wstring& text, UINT icon) {
  if (g_quiet)
    WriteUtf8(icon == MB_ICONINFORMATION ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, text);
  else
    MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | icon);
}

// String id of the program's own string table, up to its first NUL (a build pads its texts
// with zeros); empty when there is none.
std::wstring LoadText(HINSTANCE instance, UINT id) {
  const wchar_t* text = nullptr;
  const int n = LoadStringW(instance, id, reinterpret_cast<wchar_t*>(&text), 0);
  if (n <= 0 || !text) return {};
  std::wstring s(text, static_cast<std::size_t>(n));
  if (auto nul = s.find(L'\0'); nul != std::wstring::npos) s.resize(nul);
  return s;
}

constexpr wchar_t kUsage[] =
    L"Restores the encrypted files inside this program.\n\n"
    L"Options:\n"
    L"  --out DIR           restore into DIR (default: the program's own folder)\n"
    L"  --password-stdin    read the password from the first line of standard input (UTF-8)\n"
    L"  --quiet             show no windows; messages go to standard error\n"
    L"  --license           show the licence that came with this program\n"
    L"  --help              show this text\n\n"
    L"Exit codes: 0 restored, 1 failed, 2 bad command line, 3 no password, 4 cancelled,\n"
    L"10 wrong password, 11 no attempts left, 15 disk full, 16 an existing file was kept,\n"
    L"17 this program is damaged, 19 the folder does not exist.";

bool ParseOptions(Options& o, std::wstring& error) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return true;
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--out" || a == L"-o") {
      if (i + 1 >= argc) {
        error = L"--out needs a folder";
        ok = false;
      } else {
        o.out = argv[++i];
        o.out_given = true;
      }
    } else if (a.rfind(L"--out=", 0) == 0) {
      o.out = a.substr(6);
      o.out_given = true;
    } else if (a == L"--password-stdin") {
      o.password_stdin = true;
    } else if (a == L"--quiet" || a == L"-q") {
      o.quiet = true;
    } else if (a == L"--license") {
      o.license = true;
    } else if (a == L"--help" || a == L"-h" || a == L"/?") {
      o.help = true;
    } else {
      error = L"Unknown option '" + a + L"'.";
      ok = false;
    }
  }
  LocalFree(argv);
  return ok;
}

// Reads one line (up to CR or LF) from standard input as UTF-8; false when none can be read.
bool ReadPasswordLine(std::wstring& out) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!in || in == INVALID_HANDLE_VALUE) return false;
  std::string line;
  // Room for the longest line up front: a growing string would free copies of the start of
  // the password that nothing wipes.
  line.reserve(4 * kMaxPasswordChars + 2);
  char c = 0;
  DWORD got = 0;
  while (line.size() <= 4 * kMaxPasswordChars && ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n' || c == '\r') break;
    line.push_back(c);
  }
  const bool ok = !line.empty();
  if (ok) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(),
                                      static_cast<int>(line.size()), nullptr, 0);
    if (n > 0) {
      out.assign(static_cast<std::size_t>(n), L'\0');
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()),
                          out.data(), n);
    }
  }
  SecureZeroMemory(line.data(), line.size());
  return ok && !out.empty();
}

// ---- The password dialog ----------------------------------------------------------------

struct DialogState {
  std::wstring intro;
  std::wstring folder;
  std::wstring password;
};

void BrowseForFolder(HWND dialog) {
  wchar_t chosen[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = dialog;
  info.pszDisplayName = chosen;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info)) {
    if (SHGetPathFromIDListW(list, chosen)) SetDlgItemTextW(dialog, ZK_STUB_FOLDER, chosen);
    CoTaskMemFree(list);
  }
}

std::wstring ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int n = GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(item, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      state = reinterpret_cast<DialogState*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      SetWindowTextW(dialog, kCaption);
      SetDlgItemTextW(dialog, ZK_STUB_INTRO, state->intro.c_str());
      SetDlgItemTextW(dialog, ZK_STUB_FOLDER, state->folder.c_str());
      SendDlgItemMessageW(dialog, ZK_STUB_PASSWORD, EM_LIMITTEXT, kMaxPasswordChars, 0);
      SetFocus(GetDlgItem(dialog, ZK_STUB_PASSWORD));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case ZK_STUB_BROWSE:
          BrowseForFolder(dialog);
          return TRUE;
        case IDOK:
          state->password = ItemText(dialog, ZK_STUB_PASSWORD);
          if (state->password.empty()) {
            MessageBoxW(dialog, L"Type the password.", kCaption, MB_OK | MB_ICONWARNING);
            return TRUE;
          }
          state->folder = ItemText(dialog, ZK_STUB_FOLDER);
          SetDlgItemTextW(dialog, ZK_STUB_PASSWORD, L"");
          EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

std::wstring FolderOf(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut);
}

int Run(HINSTANCE instance) {
  Options options;
  std::wstring error;
  const bool parsed = ParseOptions(options, error);
  g_quiet = options.quiet;
  if (!parsed) {
    Tell(error + L"\n\n" + kUsage, MB_ICONERROR);
    return kExitUsage;
  }
  if (options.help) {
    Tell(kUsage, MB_ICONINFORMATION);
    return kExitOk;
  }

  const std::wstring self = OwnProgramPath();
  auto image = ProgramImage::Open(self, error);
  if (!image) {
    Tell(error, MB_ICONERROR);
    return kExitDamaged;
  }
  if (options.license) {
    const std::string text = image->CompanionText();
    std::wstring wide;
    if (auto u = zk::platform::Utf8ToUtf16(text)) wide.assign(u->begin(), u->end());
    Tell(wide.empty() ? L"No licence text came with this program." : wide, MB_ICONINFORMATION);
    return kExitOk;
  }

  std::wstring intro = LoadText(instance, ZK_STUB_TEXT_INTRO);
  const std::wstring done = LoadText(instance, ZK_STUB_TEXT_DONE);
  if (options.quiet) {
    // No windows: a registered record without callbacks makes the engine's host silent.
    ZkHostCallbacks silent{};
    silent.size = sizeof silent;
    ZkSetHostCallbacks(&silent);
  }

  DialogState state;
  state.intro = intro;
  state.folder = options.out_given ? options.out : FolderOf(self);
  if (options.password_stdin) {
    if (!intro.empty()) Tell(intro, MB_ICONINFORMATION);
    if (!ReadPasswordLine(state.password)) {
      Tell(L"No password came on standard input.", MB_ICONERROR);
      return kExitNoPassword;
    }
  } else if (options.quiet) {
    Tell(L"--quiet needs --password-stdin: there is no window to ask for the password in.", MB_ICONERROR);
    return kExitNoPassword;
  } else {
    const INT_PTR answer = DialogBoxParamW(instance, MAKEINTRESOURCEW(ZK_STUB_DIALOG_PASSWORD), nullptr,
                                           PasswordProc, reinterpret_cast<LPARAM>(&state));
    if (answer != IDOK) {
      if (answer == -1) {
        Tell(L"The password dialog cannot be shown: " + SystemMessage(GetLastError()), MB_ICONERROR);
        return kExitFailure;
      }
      return kExitCancelled;
    }
  }

  // The engine takes the password as NUL-terminated bytes in the ANSI code page.
  auto ansi = zk::platform::Utf16ToAnsi(
      std::u16string_view(reinterpret_cast<const char16_t*>(state.password.data()), state.password.size()));
  SecureZeroMemory(state.password.data(), state.password.size() * sizeof(wchar_t));
  if (!ansi) {
    Tell(L"The password holds a character that the code page of the files cannot hold.", MB_ICONERROR);
    return kExitWrongPassword;
  }
  // Used where it is: moving a short string would copy its bytes and leave them behind.
  std::string& password = *ansi;
  std::wstring message;
  const int rc = RestoreFiles(*image, state.folder, password.c_str(), !options.quiet, message);
  SecureZeroMemory(password.data(), password.size());
  if (rc == kExitOk)
    Tell(done.empty() ? L"The files have been restored." : done, MB_ICONINFORMATION);
  else
    Tell(message, rc == kExitCancelled || rc == kExitNotOverwritten ? MB_ICONWARNING : MB_ICONERROR);
  return rc;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int rc = Run(instance);
  CoUninitialize();
  return rc;
}
