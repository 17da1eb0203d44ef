/*
 * Spreads numbered tasks over worker threads and the thread that waits for them. Both take tasks
 * through runOne(), and lock_ guards the queue and the batch counters. The queue holds plain
 * pointers, so a started batch must stay alive until wait() or drop() returns.
 */
#include "runtime/task_team.h"

#include <system_error>

#include "runtime/context.h"
#include "runtime/monitor.h"

namespace kiv {

TaskTeam::~TaskTeam() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.clear();
    // Set under the lock, so a worker about to sleep cannot miss it; a task already running still
    // ends before the join.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void TaskTeam::startWorkers() {
  // Set before the attempt, so refused threads are not asked for again.
  workersStarted_ = true;
  for (int32_t i = 0; i < wanted_; ++i) {
    // Without more threads the work goes to those there are.
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

bool TaskTeam::runOne(std::unique_lock<std::mutex>& lock, const Batch* only) {
  if (queue_.empty() || (only && queue_.front() != only)) return false;
  Batch& batch = *queue_.front();
  const int32_t i = batch.next_++;
  // The batch leaves the queue when its last task is handed out, not when it ends; left_ tracks
  // the ending.
  if (batch.next_ == batch.count_) queue_.pop_front();
  lock.unlock();
  int32_t code;
  {
    ContextScope scope(*batch.context_);
    code = CodeOf([&] { batch.task_(i); });
  }
  lock.lock();
  batch.codes_[static_cast<size_t>(i)] = code;
  // Counted only after the code is stored. Once the lock is released after the last task, the
  // waiter may destroy the batch, so nothing may touch it later.
  if (--batch.left_ == 0) done_.notify_all();
  return true;
}

void TaskTeam::work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    runOne(lock, nullptr);
  }
}

void TaskTeam::start(Batch& batch, int32_t count, std::function<void(int32_t)> task) {
  if (count > 1 && !workersStarted_) startWorkers();
  std::unique_lock<std::mutex> lock(lock_);
  batch.task_ = std::move(task);
  batch.codes_.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
  batch.context_ = &Ctx();
  batch.count_ = count > 0 ? count : 0;
  batch.next_ = 0;
  batch.left_ = batch.count_;
  batch.started_ = true;
  // An empty batch must not be queued: runOne() would run task 0 of it.
  if (batch.count_ == 0) return;
  queue_.push_back(&batch);
  if (!workers_.empty()) wake_.notify_all();
}

void TaskTeam::wait(Batch& batch) {
  if (!batch.started_) return;
  std::unique_lock<std::mutex> lock(lock_);
  // Only this batch's tasks: one of a later batch would hold the caller up
  // after this one ended.
  while (batch.left_ > 0) {
    if (!runOne(lock, &batch))
      done_.wait(lock, [&] {
        return batch.left_ == 0 || (!queue_.empty() && queue_.front() == &batch);
      });
  }
  batch.started_ = false;
  batch.task_ = nullptr;
}

void TaskTeam::drop(Batch& batch) {
  if (!batch.started_) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it != &batch) continue;
      queue_.erase(it);
      // Takes off only tasks not handed out: with 8 tasks, 3 taken and 1 of them ended, left_ goes
      // from 7 to 2, and wait() then waits for those two.
      batch.left_ -= batch.count_ - batch.next_;
      batch.next_ = batch.count_;
      break;
    }
  }
  wait(batch);
}

void TaskTeam::run(int32_t count, const std::function<void(int32_t)>& task,
                  std::vector<int32_t>& codes) {
  Batch batch;
  start(batch, count, task);
  wait(batch);
  codes = batch.codes();
}

}  // namespace kiv
