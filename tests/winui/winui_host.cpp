// A Win32 host of ZarkCipher.dll (loaded by name, each export found by GetProcAddress) that
// checks the library's own windows: the progress window and its cancel confirmation, the two
// overwrite questions, the empty-folder question, and a listing into two real tree controls. Every text is
// read back through the window API and compared with the exact expected one; questions are answered by a
// watcher thread, since the host's thread is inside the export's modal loop meanwhile.
//
//   winui_host SCREENS_DIR WORK_DIR SCENARIO...
//
// SCENARIO: progress, yesno, overwrite, empty, list, precedence. For every window it checks, the host
// prints "CAPTURE <name> <X window id>" and waits until SCREENS_DIR\<name>.done exists (the
// script writes it after taking the picture), at most 20 s. Exit code 0 only when every check
// held.
#include <windows.h>
// The common controls need the types of windows.h first.
#include <commctrl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zark/zark.h"

namespace {

// The exports this host calls, found by name in the loaded library, with the header's types.
// clang-format off
#define ZK_WINUI_EXPORTS(X) \
  X(ShowProg) X(ShowRange) X(ShowFile) X(ShowPos) X(GetShowPos) X(CheckStatus) X(DelProg) \
  X(ZkSetHostCallbacks) X(Encode) X(Decode) X(cfEncryptProcess) X(cfDecrypt_List_File)
// clang-format on
struct Exports {
// The `::` makes decltype name the function declared in zark.h and not the member being declared,
// so a changed prototype in the header changes the pointer's type here as well.
#define ZK_WINUI_MEMBER(name) decltype(&::name) name = nullptr;
  ZK_WINUI_EXPORTS(ZK_WINUI_MEMBER)
#undef ZK_WINUI_MEMBER
} zk;

// The export's address as the header's type (GetProcAddress returns a generic one).
template <typename F>
F Export(HMODULE dll, const char* name) {
  // A missing export comes back as null, and the casts keep it null, which is what
  // LoadLibraryExports tests.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// Loads ZarkCipher.dll as a host of any language does (the library's folder is on the
// search path) and finds every export; false when one is missing.
bool LoadLibraryExports() {
  // The module handle is not kept or released, so the pointers stored in zk stay valid until the
  // process ends.
  HMODULE dll = LoadLibraryW(L"ZarkCipher.dll");
  if (!dll) return false;
  // A missing export clears this flag but doesn't stop the search, so one run prints the name of
  // each export that is absent.
  bool all = true;
#define ZK_WINUI_FIND(name)                           \
  zk.name = Export<decltype(zk.name)>(dll, #name);    \
  if (!zk.name) {                                     \
    std::printf("FAIL export %s not found\n", #name); \
    all = false;                                      \
  }
  ZK_WINUI_EXPORTS(ZK_WINUI_FIND)
#undef ZK_WINUI_FIND
  return all;
}

std::wstring g_screens;
std::wstring g_work;
// Atomic because the watcher thread and the host's thread both record failures.
std::atomic<int> g_failures{0};
// Held by Say for a whole line, so that lines from the two threads don't mix.
std::mutex g_print;
HWND g_main = nullptr;
HWND g_tree1 = nullptr;
HWND g_tree2 = nullptr;

// UTF-16 to UTF-8 in two calls: the first asks for the byte count, the second fills a string of
// that size. Empty input returns early because the conversion treats a length of 0 as an error.
// The explicit length keeps a terminator out of the result.
std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Prints one line under the lock and flushes it at once. Without the flush, a CAPTURE line could
// sit in the buffer of a redirected stdout while Capture waits for the script to react to it.
void Say(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_print);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Records a result without stopping the scenario, so code that depends on the checked condition
// has to test it again itself.
void Check(bool ok, const std::string& what) {
  if (!ok) ++g_failures;
  Say("%s %s", ok ? "ok  " : "FAIL", what.c_str());
}

void CheckText(const std::string& what, const std::wstring& got, const std::wstring& want) {
  if (got == want) {
    Say("ok   %s: \"%s\"", what.c_str(), Utf8(got).c_str());
  } else {
    ++g_failures;
    Say("FAIL %s: \"%s\", expected \"%s\"", what.c_str(), Utf8(got).c_str(), Utf8(want).c_str());
  }
}

void CheckNumber(const std::string& what, long long got, long long want) {
  Check(got == want,
        what + " = " + std::to_string(got) + (got == want ? "" : ", expected " + std::to_string(want)));
}

// For a window of the same process this sends WM_GETTEXT, so a call from the watcher thread is
// answered only while the host's thread handles messages, as it does in a modal loop. Text beyond
// 1023 characters is cut off.
std::wstring WindowText(HWND w) {
  wchar_t buf[1024] = {};
  GetWindowTextW(w, buf, 1024);
  return buf;
}

// Gives an empty string when the dialog has no control of that number, so a comparison with a
// non-empty text simply fails for an unrelated dialog.
std::wstring ItemText(HWND dialog, int id) {
  wchar_t buf[1024] = {};
  GetDlgItemTextW(dialog, id, buf, 1024);
  return buf;
}

std::wstring ClassOf(HWND w) {
  wchar_t buf[64] = {};
  GetClassNameW(w, buf, 64);
  return buf;
}

// The texts of a dialog's controls that have no number (id -1 or 0xFFFF), in order.
std::vector<std::wstring> UnnumberedTexts(HWND dialog) {
  std::vector<std::wstring> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    int id = GetDlgCtrlID(c);
    // These style bits mean a static type only for the Static class; other classes give them other
    // meanings, so the condition below tests the class before the type counts.
    const LONG type = GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK;
    if ((id == -1 || id == 0xFFFF) && ClassOf(c) == L"Static" && type != SS_ICON) {
      std::wstring t = WindowText(c);
      if (!t.empty()) out.push_back(t);
    }
  }
  return out;
}

std::string Joined(const std::vector<std::wstring>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "\"" : " | \"") + Utf8(l) + "\"";
  return out;
}

// Runs the thread's messages until `done` holds or `ms` pass.
void PumpUntil(const std::function<bool()>& done, DWORD ms) {
  // Elapsed time is an unsigned difference, which stays right when the tick counter wraps: from
  // 0xFFFFFFF0 to 0x10 it gives 0x20, that is 32 ms.
  const DWORD start = GetTickCount();
  while (!done() && GetTickCount() - start < ms) {
    MSG msg;
    // Empties the queue before waiting, since the wait below wakes for new input and not for
    // messages already looked at. A WM_QUIT taken here is dropped, so a caller that needs one must
    // fetch it first, as ProgressScenario does before its Capture.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Waits on no handle, only for input or 20 ms. The timeout matters because `done` may depend
    // on something that sends no message, such as a file appearing on disk.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Has the script photograph the window; pumps while waiting when the window is this thread's.
void Capture(HWND w, const char* name) {
  // Paints the window, its frame and its children now, so that the picture doesn't show a stale or
  // half-drawn state.
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  // Wine keeps the X window id of a top-level window in this property. Where it is absent the
  // capture counts as a failed check and nothing is announced.
  HANDLE xid = GetPropW(w, L"__wine_x11_whole_window");
  if (!xid) {
    Check(false, std::string("an X window to photograph for ") + name);
    return;
  }
  // The name is widened character by character, which is right only for ASCII names.
  const std::wstring done = g_screens + L"\\" + std::wstring(name, name + std::strlen(name)) + L".done";
  // A file left by an earlier run would end the wait at once. It has to go before the CAPTURE line
  // is printed, or the deletion could hit the script's fresh answer.
  DeleteFileW(done.c_str());
  Say("CAPTURE %s %lu", name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(xid)));
  // A window of this thread would freeze if the thread merely slept, so its messages are run
  // during the wait. The watcher photographs windows of the host's thread, which runs their
  // messages itself, so there sleeping is enough: 400 times 50 ms is the same 20 s.
  const bool mine = GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId();
  if (mine) {
    PumpUntil([&] { return FileExists(done); }, 20000);
  } else {
    for (int i = 0; i < 400 && !FileExists(done); ++i) Sleep(50);
  }
  Check(FileExists(done), std::string("captured ") + name);
}

// Carries the condition and the result through the single LPARAM of EnumWindows. The pointer to
// the condition needs to live only as long as that call, which returns after the enumeration is
// over.
struct Search {
  const std::function<bool(HWND)>* match;
  HWND found;
};

// Returns TRUE to go on to the next window and FALSE to stop at the first match. Process,
// visibility and the dialog class #32770, which message boxes share, are tested before `match`, so
// the condition never runs on a window of another process.
BOOL CALLBACK SearchWindow(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(w) || ClassOf(w) != L"#32770") return TRUE;
  if (!(*s->match)(w)) return TRUE;
  s->found = w;
  return FALSE;
}

// A visible dialog window of this process that satisfies `match`, or null.
HWND FindDialog(const std::function<bool(HWND)>& match) {
  Search s{&match, nullptr};
  // The return value is of no use here: EnumWindows also returns FALSE when the callback stops it,
  // which is the case of success.
  EnumWindows(SearchWindow, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Looks at least once, then every 50 ms until the time is up. It sleeps without running messages,
// so it belongs on a thread other than the one that has to open the dialog.
HWND WaitForDialog(const std::function<bool(HWND)>& match, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = FindDialog(match)) return w;
    if (GetTickCount() - start > ms) return nullptr;
    Sleep(50);
  }
}

// Posts the click instead of sending it, so the call returns before the dialog reacts.
// ProgressScenario relies on this: it clicks Cancel from the thread that owns the window, and the
// click is handled only when the following CheckStatus runs the messages.
void Click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// A question the watcher answers: found by `match`, checked by `check`, answered with button
// `answer`, captured as `name`.
struct Expected {
  std::string name;
  std::function<bool(HWND)> match;
  std::function<void(HWND)> check;
  int answer;
};

// Answers the expected questions, in order, on a thread of its own while the host's thread
// is inside the export that asks them.
class Watcher {
 public:
  explicit Watcher(std::vector<Expected> expected) : expected_(std::move(expected)) {
    // Started in the constructor's body, after all members are initialised, since the thread reads
    // expected_ and counts in found_ through `this`. The declared destructor and the std::thread
    // member leave the class neither copyable nor movable, so that pointer stays good.
    thread_ = std::thread([this] {
      for (const Expected& e : expected_) {
        HWND w = WaitForDialog(e.match, 20000);
        if (!w) {
          // The later questions are given up too, because they are expected only after this one.
          // Found then returns false, as found_ stays below the number expected.
          Check(false, "window " + e.name + " shown");
          return;
        }
        ++found_;
        Sleep(300);  // let it paint
        e.check(w);
        Capture(w, e.name.c_str());
        Click(w, e.answer);
        // Waits up to 5 s (100 times 50 ms) for the answered window to go away, so that the search
        // for the next question can't find the old one again.
        for (int i = 0; i < 100 && IsWindow(w); ++i) Sleep(50);
      }
    });
  }
  explicit Watcher(Expected e) : Watcher(std::vector<Expected>{std::move(e)}) {}
  // Destroying a std::thread that is still joinable ends the program, so the destructor joins. It
  // also keeps variables that the checks capture by reference alive long enough, provided they are
  // declared before the watcher.
  ~Watcher() {
    if (thread_.joinable()) thread_.join();
  }
  // Whether every expected window was shown.
  bool Found() {
    // Joining first makes it right to read found_ without a lock. Call this only after the export
    // has returned: earlier, it would block the very thread whose modal loop has to show and close
    // the questions. With a window missing, it can take the full 20 s.
    if (thread_.joinable()) thread_.join();
    return found_ == expected_.size();
  }

 private:
  std::vector<Expected> expected_;
  std::thread thread_;
  std::size_t found_ = 0;
};

// The message box as the system draws it: its text is the static numbered 0xFFFF.
bool IsMessageBoxWith(HWND w, const std::wstring& text) { return ItemText(w, 0xFFFF) == text; }

// The texts are compared for equality, so a change of a single character in the library's wording
// has to be repeated here.
const std::wstring kProductCaption = L"ザークセキュリティ ファイル暗号化4";
const std::wstring kCancelQuestion = L"処理を中断してもよろしいですか？";
const std::wstring kOverwriteCaption = L"ファイルの上書きの確認";
const std::wstring kOverwriteLine1 = L"このフォルダにはファイルが既に存在します。";
const std::wstring kOverwriteLine2 = L"ファイルを上書きしますか？";

// Pairs each button number with its label. A button that is absent reads as an empty text and so
// fails the comparison.
void CheckButtons(HWND w, const std::string& name, const std::vector<std::pair<int, std::wstring>>& buttons) {
  for (const auto& [id, text] : buttons)
    CheckText(name + " button " + std::to_string(id), ItemText(w, id), text);
}

// ---- Scenarios

// The host progress window: caption, file line, bar, time-left line, owner disabled and
// enabled again, and the cancel confirmation answered Cancel, then OK.
void ProgressScenario() {
  Say("== progress");
  CheckNumber("ShowProg", zk.ShowProg(u"テスト処理中...", ZK_CLIP_ENCRYPT), 1);
  // Control 1006 is the progress bar, and its presence is how the scenarios tell a progress window
  // from the other dialogs.
  HWND w = FindDialog([](HWND d) { return GetDlgItem(d, 1006) != nullptr; });
  Check(w != nullptr, "progress window open");
  if (!w) return;
  // ShowProg is given no window, yet the host's main window is expected to be its owner and to be
  // disabled.
  Check(!IsWindowEnabled(g_main), "owner disabled while the progress window is open");
  CheckText("progress caption", WindowText(w), L"テスト処理中...");
  zk.ShowRange(100, 1);
  // 60 characters, the last backslash 10 from the end: 36 + nine stops + 10.
  const char16_t* path = u"C:\\Users\\tester\\Documents\\projects\\zarkfiles\\26-q3\\notes.txt";
  zk.ShowFile(path);
  CheckText("file line", ItemText(w, 1003), L"C:\\Users\\tester\\Documents\\projects\\z.........\\notes.txt");
  // Six steps about 150 ms apart move the bar to 6 of 100 and let some 900 ms pass, so the
  // time-left line has progress and elapsed time behind it.
  for (int i = 0; i < 6; ++i) {
    Sleep(150);
    zk.ShowPos();
  }
  CheckNumber("bar position", SendMessageW(GetDlgItem(w, 1006), PBM_GETPOS, 0, 0), 6);
  // The pump hands the host's own quit request back to the host's loop.
  PostQuitMessage(5);
  zk.GetShowPos();
  // Fetches only WM_QUIT and takes it out of the queue. That also keeps it from reaching the
  // message loop in the later Capture, which would drop it.
  MSG quit{};
  Check(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && quit.wParam == 5,
        "a quit request posted while the library pumps is still in the queue");
  // With FALSE as its first parameter PBM_GETRANGE returns the upper limit, the 100 given to
  // ShowRange.
  CheckNumber("bar high", SendMessageW(GetDlgItem(w, 1006), PBM_GETRANGE, FALSE, 0), 100);
  const std::wstring left = ItemText(w, 900);
  // The prefix has three characters and the suffix two, so more than five means something stands
  // between them: "残り 14 秒" has seven. The length test also comes before substr, which would throw
  // on a text shorter than two. The number itself depends on timing and is not compared.
  Check(left.rfind(L"残り ", 0) == 0 && left.size() > 5 && left.substr(left.size() - 2) == L" 秒",
        "time-left line \"" + Utf8(left) + "\" is \"残り N 秒\"");
  CheckText("Cancel button", ItemText(w, IDCANCEL), L"キャンセル");
  Check(SendMessageW(w, WM_GETICON, ICON_BIG, 0) && SendMessageW(w, WM_GETICON, ICON_SMALL, 0),
        "progress window has its large and small icon");
  Capture(w, "progress");

  // Matches on both owner and text, so no other message box of the process is taken for the
  // confirmation. The handle is captured by value because the condition runs on the watcher's
  // thread.
  const auto confirmation = [w](HWND d) {
    return GetWindow(d, GW_OWNER) == w && IsMessageBoxWith(d, kCancelQuestion);
  };
  const auto check_box = [w](HWND d) {
    CheckText("confirmation caption", WindowText(d), kProductCaption);
    CheckText("confirmation text", ItemText(d, 0xFFFF), kCancelQuestion);
    Check(GetWindow(d, GW_OWNER) == w, "confirmation owned by the progress window");
    Check(GetDlgItem(d, IDOK) && GetDlgItem(d, IDCANCEL), "confirmation has OK and Cancel");
  };
  {
    // Cancel in the confirmation: the job goes on.
    Watcher watcher({"cancel_question", confirmation, check_box, IDCANCEL});
    // The watcher must already be running at this point: CheckStatus, called next, stays in the
    // confirmation's modal loop on this thread until someone answers it. The enclosing block ends
    // this watcher before the next one starts.
    Click(w, IDCANCEL);
    CheckNumber("CheckStatus after Cancel in the confirmation", zk.CheckStatus(), 0);
    Check(watcher.Found(), "confirmation shown");
  }
  {
    // The same box was checked in full the first time, so the check is empty here; the match still
    // compares its owner and text.
    Watcher watcher({"cancel_question_ok", confirmation, [](HWND) {}, IDOK});
    Click(w, IDCANCEL);
    CheckNumber("CheckStatus after OK in the confirmation", zk.CheckStatus(), 1);
    Check(watcher.Found(), "confirmation shown again");
  }
  // A confirmed cancel is expected to be reported once: the call above gave 1 and this one gives
  // 0, so a host that polls has to act on the first 1.
  CheckNumber("CheckStatus polled again", zk.CheckStatus(), 0);
  Check(IsWindow(w), "the window stays open after a confirmed cancel");
  CheckNumber("DelProg", zk.DelProg(), 1);
  Check(!IsWindow(w), "progress window destroyed");
  Check(IsWindowEnabled(g_main) != FALSE, "owner enabled again");
  // With no window left to close, DelProg is expected to return 0 where the first call returned 1.
  CheckNumber("DelProg again", zk.DelProg(), 0);
}

// Host callbacks take precedence: a registered message box replaces the system's box under
// the library's progress window; a host that opens its own views gets no window from the
// library; null brings the library's windows back.
struct HostCalls {
  int boxes = 0;
  int opens = 0;
  std::wstring box_text;
};

// Answers OK at once without showing anything, so no watcher is needed. The text is copied, not
// kept as a pointer; the cast works because wchar_t and char16_t are both 16 bits wide on Windows.
int32_t ZK_CALL HostBox(void* user, const char16_t* text, const char16_t*, int32_t, int32_t) {
  auto* calls = static_cast<HostCalls*>(user);
  ++calls->boxes;
  calls->box_text = reinterpret_cast<const wchar_t*>(text);
  return ZK_ID_OK;
}

// Only the number of calls matters to the scenario; the 7 returned here is not compared with
// anything.
intptr_t ZK_CALL HostOpen(void* user, const char16_t*, int32_t) {
  ++static_cast<HostCalls*>(user)->opens;
  return 7;
}

HWND ProgressWindow() {
  return FindDialog([](HWND d) { return GetDlgItem(d, 1006) != nullptr; });
}

void PrecedenceScenario() {
  Say("== precedence");
  // The callbacks reach this local object through `user`, so they must be unregistered before the
  // function returns. The registration of null near the end does that, and it also leaves the
  // library's own windows in place for the scenarios that follow.
  HostCalls calls;
  // Zeroed first, so each callback not set below is null, which stands for not provided; `size`
  // tells the library how large the host's structure is.
  ZkHostCallbacks cb{};
  cb.size = sizeof cb;
  cb.user = &calls;
  cb.message_box = HostBox;
  CheckNumber("register a message box only", zk.ZkSetHostCallbacks(&cb), 1);
  zk.ShowProg(u"ホストの確認", ZK_CLIP_DECRYPT);
  HWND w = ProgressWindow();
  Check(w != nullptr, "the library's progress window still opens");
  if (w) Click(w, IDCANCEL);
  // CheckStatus handles the posted Cancel click, and the answer comes from HostBox within the same
  // call.
  CheckNumber("CheckStatus with the host's answer OK", zk.CheckStatus(), 1);
  CheckNumber("host message boxes", calls.boxes, 1);
  CheckText("host message box text", calls.box_text, kCancelQuestion);
  Check(FindDialog([](HWND d) { return IsMessageBoxWith(d, kCancelQuestion); }) == nullptr,
        "no system message box beside the host's");
  zk.DelProg();

  // A fresh structure, so this registration carries the views' open and no message box.
  ZkHostCallbacks views{};
  views.size = sizeof views;
  views.user = &calls;
  views.progress_open = HostOpen;
  CheckNumber("register the views' open only", zk.ZkSetHostCallbacks(&views), 1);
  zk.ShowProg(u"ホストの画面", ZK_CLIP_ENCRYPT);
  CheckNumber("host views opened", calls.opens, 1);
  Check(ProgressWindow() == nullptr, "no library window beside the host's own view");
  Check(IsWindowEnabled(g_main) != FALSE, "the host's window stays enabled");
  zk.DelProg();

  CheckNumber("back to the library's windows", zk.ZkSetHostCallbacks(nullptr), 1);
  zk.ShowProg(u"ライブラリの画面", ZK_CLIP_ENCRYPT);
  Check(ProgressWindow() != nullptr, "the library's window again");
  zk.DelProg();
}

// Replaces an existing file, and counts a short write as a failure. The file is opened without
// sharing, so it has to be closed before an export can read it.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}

// Gives a pointer into the string's own buffer, valid only while that string lives and is not
// changed.
const char16_t* U(const std::wstring& w) { return reinterpret_cast<const char16_t*>(w.c_str()); }

// Encode asks before replacing an existing container: the yes/no question.
void YesNoScenario() {
  Say("== yesno");
  const std::wstring src = g_work + L"\\yes_no_source.txt";
  Check(WriteFileBytes(src, "a file to encrypt twice\n"), "source written");
  CheckNumber("first Encode", zk.Encode(U(src), "pw", u"", 0, 0, 0, 0, 0, u"", u"", u"", 0, u""), 0);
  // The dot of the source's extension becomes an underscore in the container's name. The name adds
  // 22 characters to the work folder, so for the path to stay within the 30 mentioned below,
  // WORK_DIR may have at most 8.
  const std::wstring container = g_work + L"\\yes_no_source_txt.zf4";
  Check(FileExists(container), "container made");
  Watcher watcher({"overwrite_yes_no",
                   [](HWND d) { return GetDlgItem(d, 1003) && !GetDlgItem(d, 1004) && GetDlgItem(d, IDOK); },
                   [&](HWND d) {
                     // Runs on the watcher's thread while Encode is still waiting for the answer.
                     // The match above needs all three conditions: a progress window also has a
                     // control 1003, and the four-button question has 1004.
                     CheckText("yes/no caption", WindowText(d), kOverwriteCaption);
                     // Not longer than 30 characters: shown whole.
                     CheckText("yes/no path", ItemText(d, 1003), container);
                     const auto lines = UnnumberedTexts(d);
                     Check(lines.size() == 2 && lines[0] == kOverwriteLine1 && lines[1] == kOverwriteLine2,
                           "yes/no lines: " + Joined(lines));
                     // Yes and No carry the numbers of OK and Cancel in this dialog, unlike the
                     // four-button question, which uses IDYES and IDNO.
                     CheckButtons(d, "yes/no", {{IDOK, L"はい"}, {IDCANCEL, L"いいえ"}});
                   },
                   IDOK});
  // Differs from the first call in the sixth argument (2, not 0) and the twelfth (1, not 0). It
  // returns only after the watcher has clicked Yes.
  CheckNumber("Encode over the container, answered yes",
              zk.Encode(U(src), "pw", u"", 0, 0, 2, 0, 0, u"", u"", u"", 1, u""), 0);
  Check(watcher.Found(), "yes/no question shown");
}

// Decode asks before replacing the restored file: the four-button question, answered No,
// and the message box that follows.
void OverwriteScenario() {
  Say("== overwrite");
  const std::wstring src = g_work + L"\\ow.txt";
  Check(WriteFileBytes(src, "the original stays"), "source written");
  CheckNumber("Encode", zk.Encode(U(src), "pw", u"", 0, 0, 1, 0, 0, u"", u"", u"", 0, u""), 0);
  // The source stays in place after Encode, so Decode into the same folder meets an existing
  // ow.txt and has to ask.
  const std::wstring container = g_work + L"\\ow_txt.zf4";
  Watcher watcher(
      {{"overwrite", [](HWND d) { return GetDlgItem(d, 1004) != nullptr; },
        [&](HWND d) {
          CheckText("overwrite caption", WindowText(d), kOverwriteCaption);
          CheckText("overwrite path", ItemText(d, 1003), src);  // short: shown whole
          const auto lines = UnnumberedTexts(d);
          Check(lines.size() == 2 && lines[0] == kOverwriteLine1 && lines[1] == kOverwriteLine2,
                "overwrite lines: " + Joined(lines));
          CheckButtons(
              d, "overwrite",
              {{IDYES, L"はい"}, {1004, L"すべて上書き"}, {IDNO, L"いいえ"}, {IDCANCEL, L"キャンセル"}});
          Check((GetWindowLongW(d, GWL_STYLE) & WS_SYSMENU) == 0, "overwrite question has no system menu");
          Check(SendMessageW(d, WM_GETICON, ICON_BIG, 0) != 0, "overwrite question has its window icon");
          // The job's own progress window, with the decryption clip, stays behind it.
          HWND job = FindDialog([](HWND p) { return GetDlgItem(p, 1006) != nullptr; });
          // Looked up once without waiting, since the window is expected to be open already when
          // the question appears.
          Check(job != nullptr, "decryption progress window open during the question");
          if (job) {
            CheckText("decryption window caption", WindowText(job), L"復号化処理中...");
            Check(!IsWindowEnabled(g_main), "owner disabled during the decryption");
            // Out from under the question, so that the picture shows it.
            SetWindowPos(job, nullptr, 700, 500, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            // Gives the host's thread, which is in the question's modal loop, time to move and
            // repaint the window. This picture is taken before that of the question itself, as
            // Capture for "overwrite" runs after this check.
            Sleep(400);
            Capture(job, "decrypt_progress");
          }
        },
        IDNO},
       {"declined_message", [](HWND d) { return IsMessageBoxWith(d, L"復号化がキャンセルされました。"); },
        [](HWND d) {
          CheckText("declined message caption", WindowText(d), kProductCaption);
          Check(GetDlgItem(d, IDOK) && !GetDlgItem(d, IDCANCEL), "declined message has OK only");
        },
        IDOK}});
  // Restored into the container's folder named explicitly.
  wchar_t out[1024] = {};
  // Decode takes a pointer to writable text, so the folder is copied into a buffer. At most 1023
  // characters are copied, which leaves the last zero in place as terminator.
  wcsncpy(out, (g_work + L"\\").c_str(), 1023);
  // The call spans both windows, the question and the message after it, and returns -10 once the
  // second is dismissed.
  CheckNumber("Decode onto the existing file, answered No",
              zk.Decode(U(container), reinterpret_cast<char16_t*>(out), "pw", 0, 0, 0, 1), -10);
  Check(watcher.Found(), "overwrite question and message shown");
  HANDLE h = CreateFileW(src.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char buf[64] = {};
  DWORD got = 0;
  // If the file can't be opened, `got` stays 0 and the comparison below fails on an empty text.
  // Each byte is widened by itself, which suits the ASCII content.
  if (h != INVALID_HANDLE_VALUE) {
    ReadFile(h, buf, sizeof buf - 1, &got, nullptr);
    CloseHandle(h);
  }
  CheckText("the file answered No keeps its bytes", std::wstring(buf, buf + got), L"the original stays");
}

// cfEncryptProcess meets an empty folder: the empty-folder question, answered Cancel.
void EmptyFolderScenario() {
  Say("== empty");
  // The folder holds one file and one empty subfolder, so there is something to encrypt as well as
  // something to leave out. Results of CreateDirectoryW are not tested; a folder that already
  // exists serves as well.
  const std::wstring folder = g_work + L"\\with_empty";
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"\\empty").c_str(), nullptr);
  Check(WriteFileBytes(folder + L"\\file.txt", "x\n"), "file written");
  Watcher watcher({"empty_folder", [](HWND d) { return WindowText(d) == L"0バイトのフォルダが存在します"; },
                   [](HWND d) {
                     const auto lines = UnnumberedTexts(d);
                     Check(lines.size() == 1 && lines[0] ==
                                                    L"0バイトのフォルダは暗号化できないため、これを除いた状態"
                                                    L"で暗号化を実行しますがよろしいですか？",
                           "empty-folder text: " + Joined(lines));
                     CheckButtons(d, "empty-folder", {{IDOK, L"OK"}, {IDCANCEL, L"キャンセル"}});
                   },
                   IDCANCEL});
  // The array points into `folder`, which outlives the call.
  const char16_t* items[] = {U(folder)};
  ZkStringList list{1, items};
  CheckNumber("cfEncryptProcess answered Cancel",
              zk.cfEncryptProcess(&list, "pw", 0, 0, 0, 21 << 24, 0, nullptr), -3);
  Check(watcher.Found(), "empty-folder question shown");
}

// ---- Listing into the trees

std::vector<HGLOBAL> g_entries;  // blocks received with message 0x8009

// Reads the zero-terminated UTF-16 name that starts at byte 52 of an entry block. It is copied
// before the unlock, as a movable block may change its address afterwards. A block that can't be
// locked gives "?".
std::wstring EntryName(HGLOBAL block) {
  auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  if (!p) return L"?";
  std::wstring name(reinterpret_cast<const wchar_t*>(p + 52));
  GlobalUnlock(block);
  return name;
}

// One tree item as read back from the control; the path is the key by which the scenario compares
// trees and entries.
struct Node {
  std::wstring path;  // texts from the root joined with '\'
  HTREEITEM item;
  LPARAM data;
  int image, selected;
  bool has_children;
};

// Goes depth first and lists a parent before its children: a node "docs" with a child "a.txt"
// gives "docs", then "docs\a.txt". A null parent starts at the root. With an empty prefix the
// parent's own text is left out, so paths below the host's node in the second tree compare
// directly with those of the first. Results are appended to `out`.
void ReadTree(HWND tree, HTREEITEM parent, const std::wstring& prefix, std::vector<Node>& out) {
  HTREEITEM item = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree);
  for (; item; item = TreeView_GetNextSibling(tree, item)) {
    wchar_t text[300] = {};
    TVITEMW tv{};
    tv.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = 300;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    std::wstring path = prefix.empty() ? std::wstring(text) : prefix + L"\\" + text;
    bool children = TreeView_GetChild(tree, item) != nullptr;
    out.push_back({path, item, tv.lParam, tv.iImage, tv.iSelectedImage, children});
    ReadTree(tree, item, path, out);
  }
}

int32_t ListOnce(const std::wstring& container, HTREEITEM tree2_parent) {
  // The context travels as a global memory handle, not as a pointer: it is filled under a lock,
  // unlocked before the call and freed by this host afterwards. Zeroed memory leaves the fields
  // not set below at 0.
  HGLOBAL context = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(ZkListContext));
  auto* lc = static_cast<ZkListContext*>(GlobalLock(context));
  lc->password = "pw";
  lc->tree1 = reinterpret_cast<intptr_t>(g_tree1);
  lc->tree2 = reinterpret_cast<intptr_t>(g_tree2);
  lc->tree2_parent = reinterpret_cast<ZkHostNode>(tree2_parent);
  lc->mode = 0;
  // Two different numbers, so that a mix-up of the normal and the selected image would show in the
  // checks of the second tree.
  lc->image = 3;
  lc->selected_image = 4;
  lc->window = reinterpret_cast<intptr_t>(g_main);
  GlobalUnlock(context);
  // A writable copy, as the export takes a non-const path; at most 259 characters, so the
  // terminator remains.
  wchar_t path[260] = {};
  wcsncpy(path, container.c_str(), 259);
  int32_t r =
      zk.cfDecrypt_List_File(reinterpret_cast<char16_t*>(path), nullptr, reinterpret_cast<ZkGlobal>(context));
  GlobalFree(context);
  return r;
}

// A container of three files in two folders, listed twice into the host's trees.
void ListScenario() {
  Say("== list");
  const std::wstring root = g_work + L"\\listed";
  CreateDirectoryW(root.c_str(), nullptr);
  CreateDirectoryW((root + L"\\docs").c_str(), nullptr);
  CreateDirectoryW((root + L"\\Pics").c_str(), nullptr);
  Check(WriteFileBytes(root + L"\\docs\\a.txt", "alpha\n") &&
            WriteFileBytes(root + L"\\docs\\b.txt", "beta\n") &&
            WriteFileBytes(root + L"\\Pics\\c.txt", "gamma\n"),
        "files written");
  CheckNumber("Encode the folder", zk.Encode(U(root), "pw", u"", 0, 0, 1, 0, 0, u"", u"", u"", 0, u""), 0);
  const std::wstring container = g_work + L"\\listed.zf4";
  Check(FileExists(container), "folder container made");

  // The second tree has a node of the host's own under which the folders go.
  TVINSERTSTRUCTW ins{};
  ins.hParent = TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT;
  wchar_t top[] = L"コンテナ";
  ins.item.pszText = top;
  HTREEITEM host_node =
      reinterpret_cast<HTREEITEM>(SendMessageW(g_tree2, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));

  CheckNumber("first listing", ListOnce(container, host_node), 0);
  // No messages are run between the call and this count, so the entries must arrive while the
  // export is running. The count starts from an empty g_entries, so this scenario can hold only
  // once in a process.
  CheckNumber("entry messages", static_cast<long long>(g_entries.size()), 3);
  std::map<std::wstring, HGLOBAL> blocks;
  std::set<std::wstring> folders;
  for (HGLOBAL b : g_entries) {
    const std::wstring name = EntryName(b);
    blocks[name] = b;
    // Collects each parent folder of an entry: a name "x\docs\a.txt" adds "x" and "x\docs". The
    // set keeps a folder shared by several files once.
    for (std::size_t at = name.find(L'\\'); at != std::wstring::npos; at = name.find(L'\\', at + 1))
      folders.insert(name.substr(0, at));
  }
  for (const auto& [name, b] : blocks) Say("note entry \"%s\" (block %p)", Utf8(name).c_str(), b);

  std::vector<Node> t1, t2;
  ReadTree(g_tree1, nullptr, L"", t1);
  ReadTree(g_tree2, host_node, L"", t2);
  std::set<std::wstring> t1_folders, t1_files, t2_folders;
  std::map<std::wstring, HTREEITEM> t1_items;
  for (const Node& n : t1) {
    t1_items[n.path] = n.item;
    // A path that is also an entry's name is a file, any other a folder. count is used because
    // operator[] would add the path to the map and make folders look like entries.
    if (blocks.count(n.path)) {
      t1_files.insert(n.path);
      // The item data has to be the same handle that came with the message, so tree and g_entries
      // refer to one block, not to copies.
      Check(n.data == reinterpret_cast<LPARAM>(blocks[n.path]),
            "file node " + Utf8(n.path) + " holds its entry block");
    } else {
      t1_folders.insert(n.path);
      Check(n.data == 0, "folder node " + Utf8(n.path) + " of the first tree has no item data");
    }
  }
  Check(t1_folders == folders,
        "first tree: the folders of the entries, once each (" + std::to_string(t1_folders.size()) + ")");
  CheckNumber("first tree: file nodes", static_cast<long long>(t1_files.size()), 3);
  for (const Node& n : t2) {
    t2_folders.insert(n.path);
    CheckNumber("second tree " + Utf8(n.path) + " image", n.image, 3);
    CheckNumber("second tree " + Utf8(n.path) + " selected image", n.selected, 4);
    // A folder node of the second tree carries a memory block that leads back to the matching node
    // of the first tree; the checks below read its fields by byte offset.
    auto* rec = static_cast<const uint8_t*>(GlobalLock(reinterpret_cast<HGLOBAL>(n.data)));
    Check(rec != nullptr, "second tree " + Utf8(n.path) + " item data is a memory block");
    if (!rec) continue;
    CheckNumber("  its size", static_cast<long long>(GlobalSize(reinterpret_cast<HGLOBAL>(n.data))), 32);
    uint32_t kind, tree, item;
    // Copies four bytes each. The handles at 24 and 28 are thus 32-bit values, compared below with
    // full pointers, and the last one ends exactly at the block's size of 32.
    std::memcpy(&kind, rec + 12, 4);
    std::memcpy(&tree, rec + 24, 4);
    std::memcpy(&item, rec + 28, 4);
    GlobalUnlock(reinterpret_cast<HGLOBAL>(n.data));
    CheckNumber("  kind at 12", kind, 257);
    Check(tree == reinterpret_cast<uintptr_t>(g_tree1), "  the first tree at 24");
    // Looks up the first tree's item by the same path; a path unknown there gives null and so
    // doesn't match a real node.
    Check(item == reinterpret_cast<uintptr_t>(t1_items[n.path]), "  its node of the first tree at 28");
  }
  Check(t2_folders == folders, "second tree: the same folders under the host's node");

  // A second listing adds the entries' blocks again but no folder node.
  const std::size_t before1 = t1.size(), before2 = t2.size();
  CheckNumber("second listing", ListOnce(container, host_node), 0);
  // Each listing delivers the three entries again, so two listings make 6, while the node counts
  // below must not grow.
  CheckNumber("entry messages after two listings", static_cast<long long>(g_entries.size()), 6);
  // ReadTree appends, so without clearing, the nodes of the first reading would be counted twice.
  t1.clear();
  t2.clear();
  ReadTree(g_tree1, nullptr, L"", t1);
  ReadTree(g_tree2, host_node, L"", t2);
  CheckNumber("first tree nodes after the second listing", static_cast<long long>(t1.size()),
              static_cast<long long>(before1));
  CheckNumber("second tree nodes after the second listing", static_cast<long long>(t2.size()),
              static_cast<long long>(before2));
  TreeView_Expand(g_tree1, TreeView_GetRoot(g_tree1), TVE_EXPAND);
  // Nodes are in parent-first order, so each folder is opened before those inside it. This serves
  // the picture only.
  for (const Node& n : t1) TreeView_Expand(g_tree1, n.item, TVE_EXPAND);
  for (const Node& n : t2) TreeView_Expand(g_tree2, n.item, TVE_EXPAND);
  TreeView_Expand(g_tree2, host_node, TVE_EXPAND);
  Capture(g_main, "list");
}

// Runs on the host's thread, inside the listing export. The block in wparam belongs to the host
// from here on and is kept for the checks; wmain frees it.
LRESULT CALLBACK MainProc(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == ZK_MSG_LIST_ENTRY) {
    g_entries.push_back(reinterpret_cast<HGLOBAL>(wparam));
    Check(lparam == 0, "entry message's second parameter is 0");
    return 0;
  }
  return DefWindowProcW(w, message, wparam, lparam);
}

void MakeMainWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = MainProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"ZarkTestHost";
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassW(&wc);
  g_main = CreateWindowExW(0, L"ZarkTestHost", L"Zark test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                           520, 320, nullptr, nullptr, wc.hInstance, nullptr);
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT;
  // For a child window the menu parameter is its control number, here 1, and 2 for the other tree.
  g_tree1 = CreateWindowExW(0, WC_TREEVIEWW, L"", style, 8, 8, 240, 260, g_main, reinterpret_cast<HMENU>(1),
                            wc.hInstance, nullptr);
  g_tree2 = CreateWindowExW(0, WC_TREEVIEWW, L"", style, 256, 8, 240, 260, g_main, reinterpret_cast<HMENU>(2),
                            wc.hInstance, nullptr);
  UpdateWindow(g_main);
  // Brings the window to the front and makes it active before any scenario runs; wmain checks that
  // this worked.
  SetForegroundWindow(g_main);
  SetActiveWindow(g_main);
  // The condition never holds, so this simply runs messages for 300 ms, in which the window is
  // shown, painted and activated.
  PumpUntil([] { return false; }, 300);
}

}  // namespace

// Exit code 2 means wrong usage, 1 a failed check or a library that couldn't be loaded in full, 0
// that all checks held.
int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: winui_host SCREENS_DIR WORK_DIR SCENARIO...\n");
    return 2;
  }
  g_screens = argv[1];
  g_work = argv[2];
  if (!LoadLibraryExports()) {
    std::printf("FAIL ZarkCipher.dll not loaded with all its exports\n1 failed\n");
    return 1;
  }
  // Registers the tree view class, which must exist before MakeMainWindow creates the two trees.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  MakeMainWindow();
  Check(GetActiveWindow() == g_main, "the host's window is active");
  // Scenarios run in the order given and share one process, one main window and one failure count,
  // so each has to leave the host's window enabled and no library window open for the next.
  for (int i = 3; i < argc; ++i) {
    const std::wstring s = argv[i];
    if (s == L"progress") {
      ProgressScenario();
    } else if (s == L"yesno") {
      YesNoScenario();
    } else if (s == L"overwrite") {
      OverwriteScenario();
    } else if (s == L"empty") {
      EmptyFolderScenario();
    } else if (s == L"list") {
      ListScenario();
    } else if (s == L"precedence") {
      PrecedenceScenario();
    } else {
      // A misspelt scenario counts as a failure, so it can't pass unnoticed as a run with nothing
      // to check.
      Check(false, "known scenario " + Utf8(s));
    }
  }
  // Freed only after all scenarios, since the first tree's items hold these handles. Destroying
  // the trees afterwards doesn't touch the blocks, as MainProc leaves the trees' notifications to
  // DefWindowProc.
  for (HGLOBAL b : g_entries) GlobalFree(b);
  DestroyWindow(g_main);
  Say("%d failed", g_failures.load());
  return g_failures == 0 ? 0 : 1;
}
