// The files of one walk wiped on several threads at once: while one file waits for the disk
// (each pass, the cut, the names and the removal are flushed one after the other), others
// are written and flushed. Every file still goes through all its steps in order on one
// thread. The walk itself, the folders, the progress windows and the report stay on the
// calling thread: the workers fill a report of their own per file, and the caller folds them
// into its own in the order of the walk, so the report reads as if the files had been wiped
// one after the other.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dir.h"
#include "wipe/wipe.h"
#include "wipe/wipe_state.h"

namespace zk::wipe::detail {

// Threads that wipe the files of a walk: the setting "wipe-threads" when it is at least 1
// (1 wipes on the calling thread alone), else the default (see the .cpp).
unsigned WipeThreads();

class FileQueue {
 public:
  // With threads below 2 every file is wiped on the calling thread at once, as Here does.
  explicit FileQueue(unsigned threads);
  ~FileQueue();
  FileQueue(const FileQueue&) = delete;
  FileQueue& operator=(const FileQueue&) = delete;

  bool Parallel() const { return threads_ > 1; }

  // Wipes the listed file or link (WipeFoundFile with wipe 1) on a worker. Holds the caller
  // while too many files are handed over and not yet folded in.
  void Submit(const platform::DirEntry& entry, std::u16string name);

  // Runs step on the calling thread now, with Report() standing where the step falls in the
  // order of the walk (behind the files handed over before it).
  template <class Step>
  auto Here(Step&& step) -> decltype(step()) {
    WipeReport* const where = Segment();
    if (!where) return step();
    struct Restore {
      WipeReport* previous;
      ~Restore() { State().report = previous; }
    } restore{State().report};
    State().report = where;
    return step();
  }

  // Waits for every file handed over and folds their reports in, in order.
  void Drain();

  // The user stopped the wipe in a step run Here (the only place a progress window opens).
  bool Cancelled();

 private:
  struct Job {
    platform::DirEntry entry;
    std::u16string name;
    WipeReport report;
    bool done = false;
    bool here = false;  // a report segment of steps run on the calling thread
  };

  // The report a step on the calling thread writes to: null for the caller's own (nothing is
  // pending ahead of it), else a segment at the end of the order.
  WipeReport* Segment();
  // Folds the finished jobs at the front of the order into the caller's report.
  void FoldFinished(std::unique_lock<std::mutex>& lock);
  void Work();

  const unsigned threads_;
  const std::size_t limit_;  // jobs handed over and not yet folded in, at most
  WipeReport* const target_;

  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<Job*> pending_;                // waiting for a worker
  std::deque<std::unique_ptr<Job>> order_;  // not yet folded in, in the order of the walk
  std::vector<std::thread> workers_;
  bool started_ = false;  // the workers were asked for (at the first file handed over)
  bool stop_ = false;
};

}  // namespace zk::wipe::detail
