// A few worker threads that share one writer's work (strips, bands of rows,
// pieces of a frame). A batch is a number of tasks
// task(0) .. task(count - 1); start() queues it and returns, wait() returns
// once all its tasks ended, running its queued tasks on the calling thread
// in the meantime (with no workers, all of them). Batches run in the order
// they were started. Each task runs under the starter's RunContext in an
// absorbing frame of its own, so its code comes back to the caller instead
// of an exception crossing threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv {

class RunContext;

class TaskTeam {
 public:
  class Batch {
   public:
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // codes()[i] is task i's code (0: it ended well), once waited for.
    const std::vector<int32_t>& codes() const { return codes_; }
    bool started() const { return started_; }

   private:
    friend class TaskTeam;
    std::function<void(int32_t)> task_;
    std::vector<int32_t> codes_;
    RunContext* context_ = nullptr;
    int32_t count_ = 0;
    int32_t next_ = 0;
    int32_t left_ = 0;  // tasks not yet ended
    bool started_ = false;
  };

  // Up to threads - 1 workers, started by the first batch of more than one
  // task; fewer when the system refuses threads.
  explicit TaskTeam(int32_t threads) : wanted_(threads > 1 ? threads - 1 : 0) {}
  // Tasks still queued do not run: the owner waits for the batches whose
  // tasks must end.
  ~TaskTeam();
  TaskTeam(const TaskTeam&) = delete;
  TaskTeam& operator=(const TaskTeam&) = delete;

  // The batch must not be running; it stays in use until wait().
  void start(Batch& batch, int32_t count, std::function<void(int32_t)> task);
  // Returns at once for a batch not started; leaves it not started.
  void wait(Batch& batch);
  // Like wait(), but the batch's tasks not yet begun never run (their
  // codes stay 0).
  void drop(Batch& batch);
  // start() and wait(); codes as Batch::codes().
  void run(int32_t count, const std::function<void(int32_t)>& task, std::vector<int32_t>& codes);

 private:
  void startWorkers();
  void work();
  // Runs the next queued task (only when it is of `only`, unless null);
  // false when there is none.
  bool runOne(std::unique_lock<std::mutex>& lock, const Batch* only);

  const int32_t wanted_;
  bool workersStarted_ = false;
  std::vector<std::thread> workers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;
  std::deque<Batch*> queue_;  // batches with tasks not yet taken
};

}  // namespace kiv
