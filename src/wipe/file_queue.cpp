// The workers of a walk and the folding of their reports, in the order of the walk.
#include "wipe/file_queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/cpus.h"
#include "platform/settings.h"

namespace zk::wipe::detail {

namespace {

// The files' time goes to waiting for the disk, not to the processor, so the default does not
// follow the processors but how many flushes the disk takes in at once (see bench/README.md).
constexpr unsigned kDefaultThreads = 8;
constexpr unsigned kMaxThreads = 64;

}  // namespace

unsigned WipeThreads() {
  const int64_t v = platform::SettingInt("wipe-threads", 0);
  if (v < 1) return kDefaultThreads;
  return static_cast<unsigned>(std::min<int64_t>(v, kMaxThreads));
}

FileQueue::FileQueue(unsigned threads)
    : threads_(std::min(threads, kMaxThreads)), limit_(4 * std::max(threads_, 1u)), target_(&Report()) {}

FileQueue::~FileQueue() {
  Drain();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void FileQueue::Submit(const platform::DirEntry& entry, std::u16string name) {
  if (!Parallel()) {
    Here([&] { WipeFoundFile(entry, name, 1); });
    return;
  }
  if (!started_) {
    started_ = true;
    // Everything the workers read of the shared state is settled before the first starts.
    (void)CurrentWipeMethod();
    try {
      for (unsigned k = 0; k < threads_; ++k) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The threads that did start go on; without any, the files are wiped here.
    }
  }
  if (workers_.empty()) {
    Here([&] { WipeFoundFile(entry, name, 1); });
    return;
  }
  auto job = std::make_unique<Job>();
  job->entry = entry;
  job->name = std::move(name);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    FoldFinished(lock);
    if (order_.size() < limit_) break;
    done_.wait(lock);
  }
  pending_.push_back(job.get());
  order_.push_back(std::move(job));
  lock.unlock();
  work_.notify_one();
}

WipeReport* FileQueue::Segment() {
  if (!Parallel()) return nullptr;
  std::unique_lock<std::mutex> lock(mu_);
  FoldFinished(lock);
  if (order_.empty()) return nullptr;
  if (!order_.back()->here) {
    auto segment = std::make_unique<Job>();
    segment->here = true;
    segment->done = true;
    order_.push_back(std::move(segment));
  }
  return &order_.back()->report;
}

void FileQueue::Drain() {
  if (!Parallel()) return;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    FoldFinished(lock);
    if (order_.empty()) return;
    done_.wait(lock);
  }
}

bool FileQueue::Cancelled() {
  if (target_->cancelled) return true;
  if (!Parallel()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& job : order_)
    if (job->here && job->report.cancelled) return true;
  return false;
}

void FileQueue::FoldFinished(std::unique_lock<std::mutex>&) {
  while (!order_.empty() && order_.front()->done) {
    target_->Fold(order_.front()->report);
    order_.pop_front();
  }
}

void FileQueue::Work() {
  WipeState own;
  UseWorkerState(&own);
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) break;
      job = pending_.front();
      pending_.pop_front();
    }
    own.report = &job->report;
    try {
      WipeFoundFile(job->entry, job->name, 1);
    } catch (...) {
      CloseVolumeHandle();
      ++job->report.failed;
      job->report.Note(job->name, "internal error");
    }
    own.report = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      job->done = true;
    }
    done_.notify_all();
  }
  UseWorkerState(nullptr);
}

}  // namespace zk::wipe::detail
