#include "encrypt/folder_walk.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "cipher/zlib10_parallel.h"
#include "encrypt/container_set.h"
#include "encrypt/read_ahead.h"
#include "format/path_helpers.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/strings.h"

namespace zk::encrypt {

using platform::DirEntry;
using platform::DirListing;

namespace {

bool IsFolderEntry(const DirEntry& e) {
  return !e.is_symlink && (e.attributes & platform::kFileAttributeDirectory);
}

// The root folder counts nothing (the counterpart of a drive root).
bool IsRoot(const std::u16string& path) { return path.size() <= 1 || (path.size() <= 3 && path[1] == u':'); }

// Stops at the first file found below folder.
bool HasAnyFile(const std::u16string& folder) {
  auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
  if (!listing) return false;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink) continue;
    if (!IsFolderEntry(e)) return true;
    if (HasAnyFile(platform::JoinPath(folder, e.name))) return true;
  }
  return false;
}

}  // namespace

bool IsStorableName(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t ch : name)
    if (ch == u'\\' || ch < 0x20 || ch == 0x7F) return false;
  return true;
}

int32_t EncryptFolderTree(const std::u16string& folder, EncryptContext& c) {
  if (!platform::IsDirectory(folder)) return kOk;
  auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
  if (!listing) return kOk;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink || !IsStorableName(e.name)) continue;
    std::u16string path = platform::JoinPath(folder, e.name);
    int32_t rc;
    if (IsFolderEntry(e)) {
      rc = EncryptFolderTree(path, c);
    } else {
      // The listing examined the entry just now, as the writer would: its word, times and
      // size go to the writer. An entry the listing could not examine has no times; the
      // writer then asks (and fails as it would have).
      SourceFacts facts;
      facts.attributes = e.attributes;
      facts.times = e.times;
      facts.size = e.size;
      if (c.set && c.set->IsOwnVolume(path)) continue;
      rc = EncryptFileEntry(path, c, e.times.last_write != 0 ? &facts : nullptr);
    }
    if (rc != kOk) return rc;
  }
  return kOk;
}

int32_t MeasureItem(const std::u16string& path, uint64_t& total) {
  if (IsRoot(path)) return kOk;
  if (platform::GetFileAttributes(path) == platform::kInvalidFileAttributes) {
    std::size_t sep = platform::LastSeparator(path);
    if (sep == std::u16string::npos || !format::ExistFile(path)) return kFailed;
  }
  if (!platform::Exists(path)) return kFailed;
  if (platform::IsSymlink(path)) return kOk;  // never followed
  if (!platform::IsDirectory(path)) {
    auto file = platform::File::Open(path, platform::OpenMode::kRead);
    if (!file) return kFailed;
    auto size = file->Size();
    if (!size) return kFailed;
    total += *size;
    return kOk;
  }
  auto listing = DirListing::Open(path, DirListing::Links::kRefuse);
  if (!listing) return kFailed;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink) continue;
    if (IsFolderEntry(e)) {
      if (int32_t rc = MeasureItem(platform::JoinPath(path, e.name), total); rc < 0) return rc;
    } else {
      total += e.size;
    }
  }
  return listing->error().code == 0 ? kOk : kFailed;
}

int32_t MeasureItemPolled(const std::u16string& path, uint64_t& total, progress::ProgressDialog* progress) {
  if (IsRoot(path)) return kOk;
  if (!platform::Exists(path)) return -2;
  if (platform::IsSymlink(path)) return kOk;
  if (!platform::IsDirectory(path)) {
    auto file = platform::File::Open(path, platform::OpenMode::kRead);
    if (!file) return -3;
    auto size = file->Size();
    if (!size) return -3;
    total += *size;
    return kOk;
  }
  auto listing = DirListing::Open(path, DirListing::Links::kRefuse);
  if (!listing) return -3;
  DirEntry e;
  while (listing->Next(e)) {
    if (!e.is_symlink) {
      if (IsFolderEntry(e)) {
        if (int32_t rc = MeasureItemPolled(platform::JoinPath(path, e.name), total, progress); rc < 0)
          return rc;
      } else {
        total += e.size;
      }
    }
    if (progress && progress::IsCancelled(progress)) return -12;
  }
  return kOk;
}

bool HasEmptySubfolder(const std::u16string& folder) {
  if (!platform::IsDirectory(folder)) return false;
  auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
  if (!listing) return false;
  DirEntry e;
  while (listing->Next(e)) {
    if (!IsFolderEntry(e)) continue;
    std::u16string sub = platform::JoinPath(folder, e.name);
    if (!HasAnyFile(sub)) return true;
    if (HasEmptySubfolder(sub)) return true;
  }
  return false;
}

void CountFiles(const std::u16string& path, uint64_t& counter) {
  if (IsRoot(path) || !platform::Exists(path) || platform::IsSymlink(path)) return;
  if (!platform::IsDirectory(path)) {
    ++counter;
    return;
  }
  auto listing = DirListing::Open(path, DirListing::Links::kRefuse);
  if (!listing) return;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink) continue;
    if (IsFolderEntry(e))
      CountFiles(platform::JoinPath(path, e.name), counter);
    else
      ++counter;
  }
}

bool HasUnstorableEntry(const std::u16string& folder) {
  if (!platform::IsDirectory(folder)) return false;
  auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
  if (!listing) return true;
  DirEntry e;
  while (listing->Next(e)) {
    if (e.is_symlink || !IsStorableName(e.name)) return true;
    if (IsFolderEntry(e) && HasUnstorableEntry(platform::JoinPath(folder, e.name))) return true;
  }
  return listing->undecodable() != 0 || listing->error().code != 0;
}

// ---- ItemSnapshot

void ItemSnapshot::EndFolder(bool recorded, bool any_file) {
  if (recorded) {
    // A folder without files leaves no trace in the walk.
    if (entries_.back().kind == Kind::kEnter)
      entries_.pop_back();
    else
      entries_.push_back({Kind::kLeave, false, {}, {}});
  }
  if (!any_file) empty_subfolder_ = true;
}

struct ItemSnapshot::Scan {
  ItemSnapshot& s;
  progress::ProgressDialog* progress;
  bool open_failed = false;  // a folder could not be listed
  bool read_error = false;   // a listing ended early
  bool cancelled = false;

  bool Stopped() const { return s.polled_ && (open_failed || cancelled); }

  // Lists folder and everything below it; `recorded`: its files go to the writing walk.
  // Whether a file lies anywhere below folder (as HasAnyFile finds).
  bool Folder(std::u16string& folder, bool recorded) {
    auto listing = DirListing::Open(folder, DirListing::Links::kRefuse);
    if (!listing) {
      open_failed = true;
      s.unstorable_ = true;
      return false;
    }
    bool any_file = false;
    DirEntry e;
    while (!Stopped() && listing->Next(e)) {
      const bool storable = !e.is_symlink && IsStorableName(e.name);
      if (!storable) s.unstorable_ = true;
      if (IsFolderEntry(e)) {
        const bool record = recorded && storable;
        if (record) s.entries_.push_back({Kind::kEnter, false, e.name, {}});
        const std::size_t length = folder.size();
        folder = platform::JoinPath(folder, e.name);
        const bool below = Folder(folder, record);
        folder.resize(length);
        s.EndFolder(record, below);
        any_file = any_file || below;
      } else if (!e.is_symlink) {
        s.size_ += e.size;
        any_file = true;
        if (recorded && storable) {
          Entry file{Kind::kFile, e.times.last_write != 0, std::move(e.name), {}};
          file.facts.attributes = e.attributes;
          file.facts.times = e.times;
          file.facts.size = e.size;
          s.entries_.push_back(std::move(file));
        }
      }
      if (progress && progress::IsCancelled(progress)) cancelled = true;
    }
    if (!Stopped()) {
      if (listing->error().code != 0) read_error = true;
      if (listing->error().code != 0 || listing->undecodable() != 0) s.unstorable_ = true;
    }
    return any_file;
  }
};

// The tree listed on several threads, one folder at a time, and then joined in walk order
// into what Scan records: the same entries, sizes and findings. Only for an unpolled
// snapshot, which never stops early.
struct ItemSnapshot::ParallelScan {
  struct Item {
    std::ptrdiff_t child = -1;  // a subfolder: its index in folders; else a file
    bool record = false;        // the file goes to the writing walk
    Entry entry;                // the file, or the subfolder's name
  };
  struct Folder {
    std::u16string path;
    bool recorded = false;  // its files go to the writing walk
    bool listed = false;    // it could be opened
    bool read_error = false;
    bool unstorable = false;  // a name in it, or its listing, cannot be kept
    uint64_t size = 0;        // of its own files
    std::vector<Item> items;  // in listing order
  };

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Folder> folders;  // stable addresses as folders are added
  std::vector<std::size_t> queue;
  unsigned active = 0;  // folders being listed
  bool failed = false;  // memory ran out on some thread
  unsigned max_threads = 1;
  std::vector<std::thread> threads;

  static void List(Folder& f, std::vector<std::size_t>& subfolders) {
    auto listing = DirListing::Open(f.path, DirListing::Links::kRefuse);
    if (!listing) return;
    f.listed = true;
    DirEntry e;
    while (listing->Next(e)) {
      const bool storable = !e.is_symlink && IsStorableName(e.name);
      if (!storable) f.unstorable = true;
      if (IsFolderEntry(e)) {
        subfolders.push_back(f.items.size());
        Item item;
        item.record = f.recorded && storable;
        item.entry = {Kind::kEnter, false, std::move(e.name), {}};
        f.items.push_back(std::move(item));
      } else if (!e.is_symlink) {
        f.size += e.size;
        Item item;
        item.record = f.recorded && storable;
        item.entry = {Kind::kFile, e.times.last_write != 0, std::move(e.name), {}};
        item.entry.facts.attributes = e.attributes;
        item.entry.facts.times = e.times;
        item.entry.facts.size = e.size;
        f.items.push_back(std::move(item));
      }
    }
    if (listing->error().code != 0) f.read_error = true;
    if (listing->error().code != 0 || listing->undecodable() != 0) f.unstorable = true;
  }

  void Work() {
    std::vector<std::size_t> subfolders;
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return failed || !queue.empty() || active == 0; });
      if (failed || queue.empty()) return;
      Folder& f = folders[queue.back()];
      queue.pop_back();
      ++active;
      lk.unlock();
      bool ok = true;
      try {
        subfolders.clear();
        List(f, subfolders);
      } catch (...) {
        ok = false;
      }
      lk.lock();
      try {
        for (std::size_t at : subfolders) {
          if (!ok) break;
          Item& item = f.items[at];
          item.child = static_cast<std::ptrdiff_t>(folders.size());
          Folder& sub = folders.emplace_back();
          sub.path = platform::JoinPath(f.path, item.entry.name);
          sub.recorded = item.record;
          queue.push_back(folders.size() - 1);
        }
      } catch (...) {
        ok = false;
      }
      --active;
      if (!ok) {
        // Out of memory: every thread stops, and Run fails the walk as the one-thread walk
        // would.
        failed = true;
        cv.notify_all();
        return;
      }
      std::u16string().swap(f.path);  // no longer needed: its subfolders have theirs
      // Another thread joins while there are folders waiting for one.
      if (queue.size() > 1 && threads.size() + 1 < max_threads) {
        try {
          threads.emplace_back([this] { Work(); });
        } catch (...) {
          max_threads = 0;  // the threads there are go on
        }
      }
      if (!subfolders.empty() || (active == 0 && queue.empty())) cv.notify_all();
    }
  }

  // Folder `index` and everything below it into s, as Scan::Folder records them.
  bool Join(std::size_t index, ItemSnapshot& s, bool& open_failed, bool& read_error) {
    Folder& f = folders[index];
    if (!f.listed) {
      open_failed = true;
      s.unstorable_ = true;
      return false;
    }
    if (f.unstorable) s.unstorable_ = true;
    if (f.read_error) read_error = true;
    s.size_ += f.size;
    bool any_file = false;
    for (Item& item : f.items) {
      if (item.child < 0) {
        any_file = true;
        if (item.record) s.entries_.push_back(std::move(item.entry));
        continue;
      }
      if (item.record) s.entries_.push_back({Kind::kEnter, false, std::move(item.entry.name), {}});
      const bool below = Join(static_cast<std::size_t>(item.child), s, open_failed, read_error);
      s.EndFolder(item.record, below);
      any_file = any_file || below;
    }
    std::vector<Item>().swap(f.items);
    return any_file;
  }

  // Lists the tree below path on up to `threads` threads (the caller's among them) and joins
  // it into s; false when a folder could not be listed or a listing ended early.
  bool Run(const std::u16string& path, unsigned thread_count, ItemSnapshot& s) {
    max_threads = thread_count;
    Folder& root = folders.emplace_back();
    root.path = path;
    root.recorded = true;
    queue.push_back(0);
    Work();
    // Every thread was started while a folder was being listed, before the last one ended.
    for (auto& t : threads) t.join();
    if (failed) throw std::bad_alloc();
    bool open_failed = false, read_error = false;
    (void)Join(0, s, open_failed, read_error);
    return !open_failed && !read_error;
  }
};

ItemSnapshot ItemSnapshot::Take(const std::u16string& path, bool polled, progress::ProgressDialog* progress) {
  ItemSnapshot s;
  s.path_ = path;
  s.polled_ = polled;
  s.folder_ = !IsRoot(path) && platform::IsDirectory(path);
  if (!s.folder_) {
    s.measured_ = polled ? MeasureItemPolled(path, s.size_, progress) : MeasureItem(path, s.size_);
    return s;
  }
  if (const unsigned threads = cipher::Zlib10Threads(); !polled && threads > 1) {
    ParallelScan scan;
    s.measured_ = scan.Run(path, threads, s) ? kOk : kFailed;
    return s;
  }
  Scan scan{s, polled ? progress : nullptr};
  std::u16string folder = path;
  (void)scan.Folder(folder, true);
  if (polled)
    s.measured_ = scan.open_failed ? -3 : scan.cancelled ? -12 : kOk;
  else
    s.measured_ = scan.open_failed || scan.read_error ? kFailed : kOk;
  return s;
}

int32_t ItemSnapshot::Measure(uint64_t& total) const {
  if (measured_ >= 0) total += size_;
  return measured_;
}

bool ItemSnapshot::HasEmptySubfolder() const {
  return folder_ ? empty_subfolder_ : encrypt::HasEmptySubfolder(path_);
}

bool ItemSnapshot::HasUnstorableEntry() const {
  return folder_ ? unstorable_ : encrypt::HasUnstorableEntry(path_);
}

int32_t ItemSnapshot::Write(EncryptContext& c) const {
  // The chunked layout's files are read and encrypted ahead on the engine's threads; the
  // stream layout deflates each entry on them instead.
  const unsigned workers = c.settings.layout == 0 ? ReadAhead::Workers() : 0;
  const cipher::AesContext* key = workers > 0 ? EntryKey(c) : nullptr;
  if (!folder_) {
    if (platform::IsDirectory(path_)) return EncryptFolderTree(path_, c);
    // The facts are taken before the reading starts, which may move the access time.
    SourceFacts facts;
    if (!key || measured_ != kOk || !QuerySourceFacts(path_, facts)) return EncryptFileEntry(path_, c);
    ReadAhead ahead({{path_, facts.size}}, key, workers);
    return EncryptFileEntry(path_, c, &facts, &ahead.Source(0));
  }
  // The files in walk order.
  std::vector<ReadAhead::Planned> files;
  std::vector<const Entry*> entries;
  std::u16string path = path_;
  std::vector<std::size_t> lengths;
  for (const Entry& e : entries_) {
    switch (e.kind) {
      case Kind::kEnter:
        lengths.push_back(path.size());
        path = platform::JoinPath(path, e.name);
        break;
      case Kind::kLeave:
        path.resize(lengths.back());
        lengths.pop_back();
        break;
      case Kind::kFile:
        // A file the listing could not examine is looked up when its turn comes, before
        // anything reads it (reading may move its access time).
        files.push_back({platform::JoinPath(path, e.name), e.facts.size, e.examined});
        entries.push_back(&e);
        break;
    }
  }
  std::optional<ReadAhead> ahead;
  if (key) ahead.emplace(files, key, workers);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::u16string& file = files[i].path;
    if (c.set && c.set->IsOwnVolume(file)) continue;
    const SourceFacts* facts = entries[i]->examined ? &entries[i]->facts : nullptr;
    BatchSource* source = ahead && files[i].ahead ? &ahead->Source(i) : nullptr;
    if (int32_t rc = EncryptFileEntry(file, c, facts, source); rc != kOk) return rc;
  }
  return kOk;
}

bool ItemSnapshot::SameFilesAs(const ItemSnapshot& other) const {
  if (folder_ != other.folder_ || entries_.size() != other.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& a = entries_[i];
    const Entry& b = other.entries_[i];
    if (a.kind != b.kind || a.name != b.name) return false;
    // A file written to after it was read keeps its name but not its size or time.
    if (a.kind == Kind::kFile &&
        (a.examined != b.examined || (a.examined && (a.facts.size != b.facts.size ||
                                                     a.facts.times.last_write != b.facts.times.last_write))))
      return false;
  }
  return true;
}

}  // namespace zk::encrypt
