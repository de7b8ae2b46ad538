#include "decrypt/restored_file.h"

#include <algorithm>
#include <system_error>

#include "decrypt/container_reader.h"
#include "format/path_helpers.h"
#include "format/restored_files.h"
#include "platform/cpus.h"
#include "platform/file.h"
#include "platform/secure_memory.h"
#include "platform/strings.h"

namespace zk::decrypt {
namespace {

int32_t Failure(std::u16string_view path, const platform::OsError& error) {
  if (error.IsDiskFull()) return kDiskFull;
  format::ShowCannotWrite(path, error);
  return kFailed;
}

}  // namespace

bool NoLinksTowards(std::u16string_view base, std::u16string_view relative, std::u16string_view dest) {
  if (NoLinksOnTheWay(base, relative)) return true;
  format::ShowCannotWrite(dest, platform::OsError{ELOOP, "open"});
  return false;
}

int32_t StartRestoredFile(std::u16string_view dest, std::u16string_view base, platform::OutputFile* out) {
  auto made = platform::OutputFile::Create(dest, base);
  if (!made) return Failure(dest, made.error());
  *out = std::move(*made);
  return kOk;
}

int32_t FinishRestoredFile(platform::OutputFile& out, const format::EntryRecord& record) {
  const std::u16string dest = out.target();
  platform::FileTimes t{record.creation_time, record.access_time, record.write_time};
  if (auto c = out.Commit(t, record.attributes); !c) return Failure(dest, c.error());
  return kOk;
}

int32_t RestoreEmptyFile(std::u16string_view dest, std::u16string_view base,
                         const format::EntryRecord& record) {
  platform::OutputFile out;
  if (int32_t rc = StartRestoredFile(dest, base, &out)) return rc;
  return FinishRestoredFile(out, record);
}

bool DestinationFolders::Prepare(std::u16string_view relative, std::u16string_view dest,
                                 std::vector<std::u16string>* created) {
  created->clear();
  const std::size_t last = platform::LastSeparator(dest);
  const std::u16string folder(dest.substr(0, last == std::u16string_view::npos ? 0 : last));
  if (ready_.count(folder)) return true;
  if (!NoLinksTowards(base_, relative, dest) || !format::MakeFolderChain(dest, created)) return false;
  (void)platform::MakeFoldersPrivate(*created);
  ready_.insert(folder);
  fresh_names_.clear();
  fresh_folder_.clear();
  if (!created->empty() && created->back() == folder) fresh_folder_ = folder;
  return true;
}

int32_t DestinationFolders::Start(std::u16string_view dest, platform::OutputFile* out) {
  auto made = platform::OutputFile::Create(folders_, dest);
  if (!made) return Failure(dest, made.error());
  *out = std::move(*made);
  return kOk;
}

int32_t DestinationFolders::RestoreEmpty(std::u16string_view dest, const format::EntryRecord& record) {
  platform::OutputFile out;
  if (int32_t rc = Start(dest, &out)) return rc;
  return FinishRestoredFile(out, record);
}

bool DestinationFolders::Exists(std::u16string_view dest) {
  if (!temp_) temp_ = platform::TempFolder();
  if (!temp_->empty() && platform::SamePathText(dest.substr(0, temp_->size()), *temp_)) return false;
  const std::size_t last = platform::LastSeparator(dest);
  if (fresh_folder_.empty() || last == std::u16string_view::npos || dest.substr(0, last) != fresh_folder_) {
    fresh_folder_.clear();  // left for another folder: names met there are looked up from now on
    fresh_names_.clear();
    return platform::Exists(dest);
  }
  // Names are told apart as the strictest file system would: ASCII letters folded, trailing
  // dots and spaces dropped (Windows opens "a." and "a " as "a"), and any name beyond ASCII or
  // with a '~' (a short 8.3 alias may name another file) always looked up. A name wrongly taken
  // for a repeat only costs a lookup.
  std::u16string key(dest.substr(last + 1));
  for (char16_t& c : key) {
    if (c >= 0x80 || c == u'~') return platform::Exists(dest);
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  while (!key.empty() && (key.back() == u'.' || key.back() == u' ')) key.pop_back();
  if (!fresh_names_.insert(std::move(key)).second) return platform::Exists(dest);
  return false;
}

bool DestinationFolders::Ready(std::u16string_view dest) const {
  const std::size_t last = platform::LastSeparator(dest);
  return ready_.count(std::u16string(dest.substr(0, last == std::u16string_view::npos ? 0 : last))) != 0;
}

int32_t DestinationFolders::Place(std::u16string_view dest, platform::OutputPlace* out) {
  auto place = folders_.Place(dest);
  if (!place) return Failure(dest, place.error());
  *out = std::move(*place);
  return kOk;
}

// ---- Write-behind ------------------------------------------------------------------------------

unsigned WriteBehind::DefaultThreads() {
  // Measured on 20,000 files in folders of 100: one worker gains little over none, each
  // further one up to four gains (also on two processors, since the workers mostly wait in
  // the kernel); more do not. With a single processor the threads only add switches.
  return platform::UsableProcessors() <= 1 ? 0 : 4;
}

WriteBehind::WriteBehind(int threads)
    : threads_(threads < 0 ? DefaultThreads() : static_cast<unsigned>(threads)) {}

namespace {

// Restored plain text, wiped before its memory goes back.
void WipeBuffer(std::vector<uint8_t>& buffer) {
  buffer.resize(buffer.capacity());
  platform::SecureZero(buffer.data(), buffer.size());
}

}  // namespace

WriteBehind::~WriteBehind() {
  cancel_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  for (auto& lane : lanes_) lane->wake.notify_all();
  for (auto& t : workers_) t.join();
  for (auto& buffer : spare_) WipeBuffer(buffer);
}

void WriteBehind::Recycle(std::vector<uint8_t> buffer) {
  // Kept while the spares stay within the bytes a full queue holds.
  if (spare_bytes_ + buffer.capacity() > kBytesInFlight) {
    WipeBuffer(buffer);
    return;
  }
  spare_bytes_ += buffer.capacity();
  spare_.push_back(std::move(buffer));
}

std::u16string WriteBehind::Key(std::u16string_view path) {
  std::u16string key;
  key.reserve(path.size());
  auto trim = [&key] {
    while (!key.empty() && (key.back() == u'.' || key.back() == u' ')) key.pop_back();
  };
  for (char16_t c : path) {
    if (c == u'/' || c == u'\\') {
      trim();
      c = u'/';
    } else if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c - u'A' + u'a');
    } else if (c >= 0x80) {
      // Beyond ASCII the file system decides what folds together: any such unit may match any
      // other, so two names that might be one wait for each other.
      c = u'\uFFFF';
    }
    key += c;
  }
  trim();
  return key;
}

bool WriteBehind::InFlight(const std::u16string& key) {
  auto it = handed_.find(key);
  if (it == handed_.end()) return false;
  if (lanes_[it->second.lane]->finished_to.load(std::memory_order_acquire) <= it->second.seq) return true;
  handed_.erase(it);
  return false;
}

bool WriteBehind::Pending(std::u16string_view dest, bool folders) {
  if (handed_.empty()) return false;
  const std::u16string key = Key(dest);
  if (InFlight(key)) return true;
  if (!folders) return false;
  for (std::size_t i = key.find(u'/'); i != std::u16string::npos; i = key.find(u'/', i + 1))
    if (i > 0 && InFlight(key.substr(0, i))) return true;
  return false;
}

bool WriteBehind::Run(Job& job, FileFailure* failure) {
  failure->seq = job.seq;
  failure->dest = job.place.target();
  auto made = platform::OutputFile::Create(std::move(job.place));
  if (!made) {
    failure->error = made.error();
    return false;
  }
  // A failure below drops the temporary with the file.
  if (auto w = job.length == 0 ? platform::Status{} : made->file().Write(job.contents.data(), job.length);
      !w) {
    failure->error = w.error();
    failure->written = true;
    return false;
  }
  if (auto c = made->Commit(job.times, job.attributes); !c) {
    failure->error = c.error();
    return false;
  }
  return true;
}

int32_t WriteBehind::Report(const FileFailure& failure) {
  if (failure.written) return WriteFailure(failure.error);
  return Failure(failure.dest, failure.error);
}

bool WriteBehind::RoomFor(std::size_t n) const {
  return files_ == 0 || (files_ < kFilesInFlight && bytes_ + n <= kBytesInFlight);
}

void WriteBehind::Work(Lane& lane) {
  // Takes what its lane holds at once and gives the finished files back a few at a time, so
  // that the lock is taken a few times per batch rather than twice per file.
  constexpr std::size_t kAccountEvery = 8;
  std::deque<Job> batch;
  std::vector<std::vector<uint8_t>> buffers;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!stop_ && lane.queue.empty()) {
      lane.idle = true;
      lane.wake.wait(lock, [&] { return stop_ || !lane.idle; });
      lane.idle = false;
    }
    if (lane.queue.empty()) return;
    batch.swap(lane.queue);
    lock.unlock();
    std::size_t files = 0, bytes = 0;
    while (!batch.empty()) {
      Job& job = batch.front();
      // Every file handed over is finished, those after a failed one too: the caller stops
      // handing over at the failure, and what it handed over it took as restored. Only a
      // restore being dropped unfinished (the destructor without Finish) makes nothing more.
      if (!cancel_.load()) {
        FileFailure failed;
        if (!Run(job, &failed)) {
          std::lock_guard<std::mutex> hold(mu_);
          if (!failure_ || failed.seq < failure_->seq) {
            failed_seq_ = failed.seq;
            failure_ = std::move(failed);
          }
        }
      }
      lane.finished_to.store(job.seq + 1, std::memory_order_release);
      ++files;
      bytes += job.length;
      buffers.push_back(std::move(job.contents));
      batch.pop_front();
      if (files == kAccountEvery || batch.empty()) {
        lock.lock();
        files_ -= files;
        bytes_ -= bytes;
        for (auto& b : buffers) Recycle(std::move(b));
        buffers.clear();
        files = bytes = 0;
        // The caller is woken once half of the bounds is free again (or nothing is in
        // flight), not for every file.
        if (waiting_ && (files_ == 0 || (files_ <= kFilesInFlight / 2 && bytes_ <= kBytesInFlight / 2)))
          done_.notify_one();
        if (!batch.empty()) lock.unlock();
      }
    }
  }
}

int32_t WriteBehind::WaitIdle(std::unique_lock<std::mutex>& lock) {
  WakeAll();
  waiting_ = true;
  done_.wait(lock, [this] { return files_ == 0; });
  waiting_ = false;
  if (!failure_ || reported_) return failure_rc_;
  reported_ = true;
  const FileFailure failed = *failure_;
  lock.unlock();
  failure_rc_ = Report(failed);
  lock.lock();
  return failure_rc_;
}

int32_t WriteBehind::Hand(platform::OutputPlace place, std::vector<uint8_t>* contents, std::size_t length,
                          const format::EntryRecord& record) {
  Job job;
  job.place = std::move(place);
  if (contents) {
    job.contents = std::move(*contents);
    contents->clear();
  }
  job.length = std::min(length, job.contents.size());
  job.times = platform::FileTimes{record.creation_time, record.access_time, record.write_time};
  job.attributes = record.attributes;
  if (threads_ > 0 && lanes_.empty()) StartWorkers();
  if (threads_ == 0) {
    FileFailure failed;
    int32_t rc = Run(job, &failed) ? kOk : Report(failed);
    if (contents) *contents = std::move(job.contents);
    return rc;
  }
  std::u16string key = Key(job.place.target());
  // The files of one folder go to one worker, one after the other: creating and renaming in
  // a folder takes the folder's lock in the kernel, so workers in one folder only wait on
  // each other, while workers in different folders do not.
  const std::u16string_view target = job.place.target();
  const std::size_t last = platform::LastSeparator(target);
  const std::u16string_view folder = target.substr(0, last == std::u16string_view::npos ? 0 : last);
  std::unique_lock<std::mutex> lock(mu_);
  if (folder != lane_folder_) {
    WakeLane(*lanes_[lane_]);
    lane_folder_ = std::u16string(folder);
    lane_ = (lane_ + 1) % threads_;
  }
  if (failure_) return WaitIdle(lock);
  if (!RoomFor(job.length)) {
    WakeAll();
    waiting_ = true;
    done_.wait(lock, [&] {
      return failure_ || files_ == 0 || (files_ <= kFilesInFlight / 2 && bytes_ <= kBytesInFlight / 2);
    });
    waiting_ = false;
  }
  if (failure_) return WaitIdle(lock);
  job.seq = next_seq_++;
  bytes_ += job.length;
  ++files_;
  Lane& lane = *lanes_[lane_];
  lane.queue.push_back(std::move(job));
  // An idle worker is woken for a few files at a time, or when the caller moves to another
  // folder or waits, rather than for each file.
  if (lane.queue.size() >= kWakeBatch) WakeLane(lane);
  if (contents && !spare_.empty()) {
    *contents = std::move(spare_.back());
    spare_.pop_back();
    spare_bytes_ -= contents->capacity();
  }
  lock.unlock();
  // Keys of finished files are swept now and then; those asked about go as they are found.
  if (handed_.size() >= 2 * kFilesInFlight) {
    for (auto it = handed_.begin(); it != handed_.end();)
      it = lanes_[it->second.lane]->finished_to.load(std::memory_order_acquire) > it->second.seq
               ? handed_.erase(it)
               : std::next(it);
  }
  handed_[std::move(key)] = Handed{lane_, next_seq_ - 1};
  return kOk;
}

void WriteBehind::StartWorkers() {
  lanes_.reserve(threads_);
  workers_.reserve(threads_);
  for (unsigned i = 0; i < threads_; ++i) {
    lanes_.push_back(std::make_unique<Lane>());
    try {
      workers_.emplace_back([this, l = lanes_.back().get()] { Work(*l); });
    } catch (const std::system_error&) {
      // Fewer workers then, or none: the files are finished on the calling thread.
      lanes_.pop_back();
      break;
    }
  }
  threads_ = static_cast<unsigned>(workers_.size());
}

void WriteBehind::WakeLane(Lane& lane) {
  if (lane.idle && !lane.queue.empty()) {
    lane.idle = false;
    lane.wake.notify_one();
  }
}

void WriteBehind::Wake() {
  std::lock_guard<std::mutex> lock(mu_);
  WakeAll();
}

void WriteBehind::WakeAll() {
  for (auto& lane : lanes_) WakeLane(*lane);
}

int32_t WriteBehind::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  return WaitIdle(lock);
}

int32_t WriteBehind::Finish(int32_t rc) {
  std::unique_lock<std::mutex> lock(mu_);
  const bool reported_before = reported_;
  const int32_t failed = WaitIdle(lock);
  // A failure reported earlier is what rc already carries.
  if (failed != kOk && !reported_before) return failed;
  return rc;
}

}  // namespace zk::decrypt
