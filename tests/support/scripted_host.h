// A host for tests: registers itself for its lifetime, answers every question from queues
// the test fills, and records every call it receives (views, questions, message boxes,
// listed entries and tree nodes). When a queue is empty it answers as the silent default
// host does. Header-only, so that any test binary linking the engine can use it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zark/zark.h"

namespace zk::test {

class ScriptedHost {
 public:
  // One call as the host saw it. `kind` is the callback's field name ("progress_open",
  // "message_box", ...); the other members hold its arguments where it has them.
  struct Call {
    std::string kind;
    intptr_t view = 0;
    std::u16string text;     // caption, file line, message-box text or entry name
    std::u16string caption;  // question or message-box caption
    std::u16string extra;    // time-left line, the question's message, or the full path
    int32_t a = 0, b = 0, c = 0, d = 0;
  };
  // The last state a view was shown in.
  struct View {
    std::u16string caption;
    int32_t clip_kind = 0;  // as opened
    std::u16string file_line;
    std::u16string time_left;
    int32_t position = 0, range_low = 0, range_high = 0;
    int32_t shown_clip = 0;  // clip kind of the last show (-1 once stopped)
    int shows = 0;
    bool open = true;
  };
  // A node inserted into one of the trees; its handle is its index + 1.
  struct Node {
    intptr_t tree;
    ZkHostNode parent;
    std::u16string name;
    intptr_t item_data;
    int32_t image, selected_image;
  };

  // Answers, consumed front first.
  std::deque<int32_t> pump_results;          // progress_pump results; empty: 0
  std::deque<int32_t> overwrite_answers;     // ZK_OVERWRITE_*; empty: no
  std::deque<int32_t> yes_no_answers;        // ZK_ID_OK / ZK_ID_CANCEL; empty: cancel (no)
  std::deque<int32_t> empty_folder_answers;  // ZK_ID_*; empty: OK
  std::deque<int32_t> message_box_answers;   // ZK_ID_*; empty: the box's safe answer

  std::vector<Call> calls;
  std::map<intptr_t, View> views;
  std::vector<Node> nodes;
  std::vector<ZkGlobal> entries;  // listed entry blocks, freed with the host

  ScriptedHost() {
    ZkHostCallbacks cb{};
    cb.size = sizeof cb;
    cb.user = this;
    cb.progress_open = &Open;
    cb.progress_caption = &Caption;
    cb.progress_show = &Show;
    cb.progress_pump = &Pump;
    cb.progress_close = &Close;
    cb.overwrite = &Overwrite;
    cb.overwrite_yes_no = &YesNo;
    cb.empty_folders = &EmptyFolders;
    cb.message_box = &MessageBox;
    cb.list_entry = &ListEntry;
    cb.tree_find = &TreeFind;
    cb.tree_insert = &TreeInsert;
    ZkSetHostCallbacks(&cb);
  }
  ~ScriptedHost() {
    ZkSetHostCallbacks(nullptr);
    for (ZkGlobal g : entries) ZkGlobalFree(g);
  }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  // How many calls of one kind arrived.
  int Count(const std::string& kind) const {
    int n = 0;
    for (const auto& c : calls) n += c.kind == kind;
    return n;
  }
  // The calls of one kind, in order.
  std::vector<Call> CallsOf(const std::string& kind) const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // The views that are open now.
  int OpenViews() const {
    int n = 0;
    for (const auto& v : views) n += v.second.open;
    return n;
  }

 private:
  void Record(std::string kind, intptr_t view = 0, std::u16string text = {}, std::u16string caption = {},
              std::u16string extra = {}, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
    Call call;
    call.kind = std::move(kind);
    call.view = view;
    call.text = std::move(text);
    call.caption = std::move(caption);
    call.extra = std::move(extra);
    call.a = a;
    call.b = b;
    call.c = c;
    call.d = d;
    calls.push_back(std::move(call));
  }
  static ScriptedHost& Self(void* user) { return *static_cast<ScriptedHost*>(user); }
  static std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }
  static int32_t Take(std::deque<int32_t>& q, int32_t fallback) {
    if (q.empty()) return fallback;
    int32_t v = q.front();
    q.pop_front();
    return v;
  }
  static char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
  static bool SameText(const std::u16string& x, const std::u16string& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (Fold(x[i]) != Fold(y[i])) return false;
    return true;
  }
  static int32_t SafeAnswer(int32_t buttons) {
    switch (buttons) {
      case ZK_MB_OKCANCEL:
      case ZK_MB_YESNOCANCEL:
      case ZK_MB_RETRYCANCEL:
        return ZK_ID_CANCEL;
      case ZK_MB_YESNO:
        return ZK_ID_NO;
      case ZK_MB_ABORTRETRYIGNORE:
        return ZK_ID_ABORT;
      default:
        return ZK_ID_OK;
    }
  }

  static intptr_t ZK_CALL Open(void* user, const char16_t* caption, int32_t clip) {
    auto& h = Self(user);
    intptr_t id = static_cast<intptr_t>(h.views.size()) + 100;
    View v;
    v.caption = Str(caption);
    v.clip_kind = clip;
    h.views[id] = v;
    h.Record("progress_open", id, Str(caption), {}, {}, clip);
    return id;
  }
  static void ZK_CALL Caption(void* user, intptr_t view, const char16_t* caption) {
    auto& h = Self(user);
    h.views[view].caption = Str(caption);
    h.Record("progress_caption", view, Str(caption));
  }
  static void ZK_CALL Show(void* user, intptr_t view, const char16_t* line, int32_t pos, int32_t low,
                           int32_t high, const char16_t* left, int32_t clip) {
    auto& h = Self(user);
    View& v = h.views[view];
    v.file_line = Str(line);
    v.time_left = Str(left);
    v.position = pos;
    v.range_low = low;
    v.range_high = high;
    v.shown_clip = clip;
    ++v.shows;
    h.Record("progress_show", view, Str(line), {}, Str(left), pos, low, high, clip);
  }
  static int32_t ZK_CALL Pump(void* user, intptr_t view) {
    auto& h = Self(user);
    int32_t r = Take(h.pump_results, 0);
    h.Record("progress_pump", view, {}, {}, {}, r);
    return r;
  }
  static void ZK_CALL Close(void* user, intptr_t view) {
    auto& h = Self(user);
    h.views[view].open = false;
    h.Record("progress_close", view);
  }
  static int32_t ZK_CALL Overwrite(void* user, const char16_t* caption, const char16_t* line,
                                   const char16_t* message, const char16_t* path) {
    auto& h = Self(user);
    int32_t r = Take(h.overwrite_answers, ZK_OVERWRITE_NO);
    h.Record("overwrite", 0, Str(line), Str(caption), Str(message), r);
    h.last_path = Str(path);
    return r;
  }
  static int32_t ZK_CALL YesNo(void* user, const char16_t* caption, const char16_t* line,
                               const char16_t* message, const char16_t* path) {
    auto& h = Self(user);
    int32_t r = Take(h.yes_no_answers, ZK_ID_CANCEL);
    h.Record("overwrite_yes_no", 0, Str(line), Str(caption), Str(message), r);
    h.last_path = Str(path);
    return r;
  }
  static int32_t ZK_CALL EmptyFolders(void* user, const char16_t* caption, const char16_t* message) {
    auto& h = Self(user);
    int32_t r = Take(h.empty_folder_answers, ZK_ID_OK);
    h.Record("empty_folders", 0, Str(message), Str(caption), {}, r);
    return r;
  }
  static int32_t ZK_CALL MessageBox(void* user, const char16_t* text, const char16_t* caption, int32_t icon,
                                    int32_t buttons) {
    auto& h = Self(user);
    int32_t r = Take(h.message_box_answers, SafeAnswer(buttons));
    h.Record("message_box", 0, Str(text), Str(caption), {}, r, icon, buttons);
    return r;
  }
  static void ZK_CALL ListEntry(void* user, intptr_t window, uint32_t message, ZkGlobal entry) {
    auto& h = Self(user);
    h.entries.push_back(entry);
    h.Record("list_entry", window, {}, {}, {}, static_cast<int32_t>(message));
  }
  static ZkHostNode ZK_CALL TreeFind(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name) {
    auto& h = Self(user);
    ZkHostNode found = 0;
    for (size_t i = 0; i < h.nodes.size() && !found; ++i)
      if (h.nodes[i].tree == tree && h.nodes[i].parent == parent && SameText(h.nodes[i].name, Str(name)))
        found = static_cast<ZkHostNode>(i + 1);
    h.Record("tree_find", tree, Str(name), {}, {}, static_cast<int32_t>(parent), static_cast<int32_t>(found));
    return found;
  }
  static ZkHostNode ZK_CALL TreeInsert(void* user, intptr_t tree, ZkHostNode parent, const char16_t* name,
                                       intptr_t data, int32_t image, int32_t selected) {
    auto& h = Self(user);
    h.nodes.push_back({tree, parent, Str(name), data, image, selected});
    ZkHostNode id = static_cast<ZkHostNode>(h.nodes.size());
    h.Record("tree_insert", tree, Str(name), {}, {}, static_cast<int32_t>(parent), static_cast<int32_t>(id),
             image, selected);
    return id;
  }

 public:
  std::u16string last_path;  // full path of the last overwrite question
};

}  // namespace zk::test
