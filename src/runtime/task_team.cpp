#include "runtime/task_team.h"

#include <system_error>

#include "runtime/context.h"
#include "runtime/monitor.h"

namespace kiv {

TaskTeam::~TaskTeam() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void TaskTeam::start() {
  started_ = true;
  for (int32_t i = 0; i < wanted_; ++i) {
    // Without more threads the work goes to those there are.
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

void TaskTeam::drain(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const int32_t i = next_++;
    const std::function<void(int32_t)>& task = *task_;
    std::vector<int32_t>& codes = *codes_;
    RunContext& context = *context_;
    running_ += 1;
    lock.unlock();
    int32_t code;
    {
      ContextScope scope(context);
      code = CodeOf([&] { task(i); });
    }
    lock.lock();
    codes[static_cast<size_t>(i)] = code;
    if (--running_ == 0 && next_ == count_) done_.notify_all();
  }
}

void TaskTeam::work() {
  std::unique_lock<std::mutex> lock(lock_);
  uint64_t seen = batch_;
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
    if (stopping_) return;
    seen = batch_;
    drain(lock);
  }
}

void TaskTeam::run(int32_t count, const std::function<void(int32_t)>& task,
                  std::vector<int32_t>& codes) {
  codes.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
  if (count <= 0) return;
  if (count > 1 && !started_) start();
  std::unique_lock<std::mutex> lock(lock_);
  task_ = &task;
  codes_ = &codes;
  context_ = &Ctx();
  count_ = count;
  next_ = 0;
  running_ = 0;
  batch_ += 1;
  if (count > 1 && !workers_.empty()) wake_.notify_all();
  drain(lock);
  done_.wait(lock, [&] { return running_ == 0 && next_ == count_; });
  task_ = nullptr;
  codes_ = nullptr;
  context_ = nullptr;
}

}  // namespace kiv
