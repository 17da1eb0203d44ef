// A few worker threads that share one writer's work on a frame (strips,
// bands of rows). run() hands numbered tasks to the workers and to the
// calling thread; each task runs under the caller's RunContext in an
// absorbing frame of its own, so its code comes back to the caller instead
// of an exception crossing threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv {

class RunContext;

class TaskTeam {
 public:
  // Up to threads - 1 workers, started by the first run() that has more
  // than one task; fewer when the system refuses threads.
  explicit TaskTeam(int32_t threads) : wanted_(threads > 1 ? threads - 1 : 0) {}
  ~TaskTeam();
  TaskTeam(const TaskTeam&) = delete;
  TaskTeam& operator=(const TaskTeam&) = delete;

  // Runs task(i) for every i in [0, count) and returns when all ended;
  // codes[i] is task i's code (0: it ended well).
  void run(int32_t count, const std::function<void(int32_t)>& task, std::vector<int32_t>& codes);

 private:
  void start();
  void work();
  // Takes tasks of the current batch until none is left.
  void drain(std::unique_lock<std::mutex>& lock);

  const int32_t wanted_;
  bool started_ = false;
  std::vector<std::thread> workers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;
  uint64_t batch_ = 0;
  // The current batch.
  const std::function<void(int32_t)>* task_ = nullptr;
  std::vector<int32_t>* codes_ = nullptr;
  RunContext* context_ = nullptr;
  int32_t count_ = 0;
  int32_t next_ = 0;
  int32_t running_ = 0;
};

}  // namespace kiv
