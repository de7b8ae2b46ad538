// Restored files of the container reader, the stream reader and the extraction: each is
// written to a private temporary beside its destination and moved over it when complete, so
// a failed, cancelled or killed restore never leaves a partial file under the entry's name,
// and nothing in the destination is opened in a way that can block or follow a link.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/container_format.h"
#include "platform/output_file.h"

namespace zk::decrypt {

// NoLinksOnTheWay for an entry's destination: false after the message that names dest.
bool NoLinksTowards(std::u16string_view base, std::u16string_view relative, std::u16string_view dest);

// Starts the file for dest. base is the destination folder the entry's folders lie below (a
// prefix of dest, with its separator), or empty when dest was named by the caller itself.
// Returns kOk, kDiskFull, or kFailed after the message that names dest and says why.
int32_t StartRestoredFile(std::u16string_view dest, std::u16string_view base, platform::OutputFile* out);
// Gives the file the record's times and attributes and moves it over its destination.
// kOk, kDiskFull, or kFailed after the message.
int32_t FinishRestoredFile(platform::OutputFile& out, const format::EntryRecord& record);
// An entry of size 0: the empty file with the record's times and attributes, in one go.
int32_t RestoreEmptyFile(std::u16string_view dest, std::u16string_view base,
                         const format::EntryRecord& record);

// The destination folders of one restore below its base, made and checked once each: the
// first entry of a folder makes what is missing towards it (refusing links below the base),
// and every file is then created relative to the folder descriptors held for the restore.
class DestinationFolders {
 public:
  explicit DestinationFolders(std::u16string_view base) : base_(base), folders_(base) {}

  // Makes the folders towards dest (base + relative), private, unless its folder was made
  // before. *created lists the folders just made (for their removal when the restore fails).
  // False after the message that names dest.
  bool Prepare(std::u16string_view relative, std::u16string_view dest, std::vector<std::u16string>* created);
  // StartRestoredFile and RestoreEmptyFile in the held folders.
  int32_t Start(std::u16string_view dest, platform::OutputFile* out);
  int32_t RestoreEmpty(std::u16string_view dest, const format::EntryRecord& record);
  // format::ExistFile, with the program's own temporary folder looked up once per restore.
  // In the folder Prepare made last, only a name asked about before is looked up: nothing else
  // can lie there but what this restore wrote.
  bool Exists(std::u16string_view dest);
  // Whether the folder of dest was made and checked already (Prepare then does nothing).
  bool Ready(std::u16string_view dest) const;
  // The place of dest in the held folders, for a file made later (see WriteBehind). kOk,
  // kDiskFull, or kFailed after the message that names dest.
  int32_t Place(std::u16string_view dest, platform::OutputPlace* out);

 private:
  std::u16string base_;
  std::optional<std::u16string> temp_;
  platform::OutputFolders folders_;
  std::unordered_set<std::u16string> ready_;        // folders made and checked
  std::u16string fresh_folder_;                     // the folder Prepare made last, while it is current
  std::unordered_set<std::u16string> fresh_names_;  // names asked about in it, ASCII letters folded
};

// Restored files whose contents are complete in memory, finished on a few worker threads:
// each is created in its place, written, given its times and attributes and moved over its
// destination there, as FinishRestoredFile does, while the calling thread decodes the next
// entries. Nothing a worker does reaches the host: a failure is kept and reported (its
// message shown) on the calling thread, by the next Hand, Drain or Finish, and stops the
// restore. Every file handed over is finished, also those after the failing one (at most the
// bounds below, all later in the container than it): each is whole or absent.
//
// The calling thread must not look at a destination that a file in flight may still take
// (Pending): the overwrite question, the folders made for a later entry and the files written
// on the calling thread must see what the earlier entries left there.
class WriteBehind {
 public:
  // Entries whose contents are at most this large are written behind.
  static constexpr std::size_t kLargestFile = std::size_t{320} << 10;
  // Bounds of what is in flight: contents held, and files handed over and not yet finished.
  static constexpr std::size_t kBytesInFlight = std::size_t{8} << 20;
  static constexpr std::size_t kFilesInFlight = 1024;
  // Files queued for an idle worker before it is woken.
  static constexpr std::size_t kWakeBatch = 8;

  // threads: the workers, started with the first file; 0 finishes every file on the calling
  // thread as it is handed over. Below 0: chosen from the usable processors.
  explicit WriteBehind(int threads);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Hands over the file for place with its contents (the first length bytes of *contents;
  // null for an empty file) and the record's times and attributes, waiting while the bounds
  // above are reached. *contents receives the buffer of an earlier file for the next one
  // (with its bytes), or an empty one. kOk, or the result of a failed file (after its
  // message, once the files in flight have finished): the restore then stops.
  int32_t Hand(platform::OutputPlace place, std::vector<uint8_t>* contents, std::size_t length,
               const format::EntryRecord& record);
  // Whether a file in flight may lie at dest, or (with folders) at a folder on the way to it.
  // Names are compared as the strictest file system would (ASCII letters folded, trailing
  // dots and spaces of each component dropped).
  bool Pending(std::u16string_view dest, bool folders);
  // Wakes the workers for what is queued (files wait for a few more otherwise); before the
  // caller does something long, such as asking the host.
  void Wake();
  // Waits until every file handed over is finished. kOk, or the failure's result after its
  // message.
  int32_t Drain();
  // Ends the restore whose result so far is rc, once every file handed over is finished (after
  // a cancel too). A failed file's result (after its message) goes before rc, since it
  // came earlier in the container; otherwise rc.
  int32_t Finish(int32_t rc);

  // The workers used when none are asked for.
  static unsigned DefaultThreads();

 private:
  struct Job {
    uint64_t seq = 0;
    platform::OutputPlace place;
    std::vector<uint8_t> contents;
    std::size_t length = 0;  // of contents, the file's bytes
    platform::FileTimes times;
    uint32_t attributes = 0;
  };
  struct FileFailure {
    uint64_t seq = 0;
    std::u16string dest;
    platform::OsError error;
    bool written = false;  // the write itself failed (reported without a message, as today)
  };
  // A worker's queue: files of the folders given to it, in order.
  struct Lane {
    std::deque<Job> queue;
    std::condition_variable wake;
    bool idle = false;                     // waiting on wake until it is cleared
    std::atomic<uint64_t> finished_to{0};  // its files up to this seq (excluded) are done
  };
  // The lane and seq that took a destination's key (handed_), for Pending.
  struct Handed {
    std::size_t lane;
    uint64_t seq;
  };

  static std::u16string Key(std::u16string_view path);
  // Makes, writes and commits one file; the failure in *failure when it fails.
  static bool Run(Job& job, FileFailure* failure);
  // The result of a failure, with its message shown.
  static int32_t Report(const FileFailure& failure);
  // Starts the workers with the first file; as many as the system gives.
  void StartWorkers();
  void Work(Lane& lane);
  bool InFlight(const std::u16string& key);   // the calling thread's
  void WakeLane(Lane& lane);                  // under mu_
  void WakeAll();                             // under mu_
  void Recycle(std::vector<uint8_t> buffer);  // under mu_
  bool RoomFor(std::size_t n) const;          // under mu_
  int32_t WaitIdle(std::unique_lock<std::mutex>& lock);

  unsigned threads_;  // lowered when workers cannot be started
  std::vector<std::thread> workers_;
  std::vector<std::unique_ptr<Lane>> lanes_;  // lanes_[i] is worker i's
  // The calling thread's own: the folder of the last file handed over and its lane, and the
  // keys of the files handed over that may not be finished yet.
  std::u16string lane_folder_;
  std::size_t lane_ = 0;
  std::unordered_map<std::u16string, Handed> handed_;
  uint64_t next_seq_ = 0;

  std::mutex mu_;
  std::condition_variable done_;  // the caller waits on it (waiting_) for room or for the end
  bool waiting_ = false;
  std::vector<std::vector<uint8_t>> spare_;  // buffers of finished files
  std::size_t spare_bytes_ = 0;
  std::size_t bytes_ = 0, files_ = 0;   // in flight
  std::optional<FileFailure> failure_;  // the earliest failed file
  bool reported_ = false;               // its message was shown, and its result was:
  int32_t failure_rc_ = 0;
  bool stop_ = false;
  // Read by the workers before each file: a cancel, and the seq of the earliest failed file.
  std::atomic<bool> cancel_{false};
  std::atomic<uint64_t> failed_seq_{UINT64_MAX};
};

}  // namespace zk::decrypt
