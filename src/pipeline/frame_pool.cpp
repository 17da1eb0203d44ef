#include "pipeline/frame_pool.h"

#include <system_error>

namespace kiv {

FramePool::FramePool(RunContext& context, int32_t workers, int32_t slots, int64_t items, Work work)
    : context_(context), slots_(slots < 1 ? 1 : slots), items_(items), work_(std::move(work)),
      doneItem_(static_cast<size_t>(slots_), -1) {
  threads_.reserve(static_cast<size_t>(workers > 0 ? workers : 0));
  for (int32_t w = 0; w < workers; ++w) {
    try {
      threads_.emplace_back([this, w] { serve(w); });
    } catch (const std::system_error&) {
      break;  // the system refused more threads: work with those there are
    }
  }
}

FramePool::~FramePool() {
  stop();
  for (std::thread& t : threads_) t.join();
}

void FramePool::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  started_.notify_all();
  done_.notify_all();
}

void FramePool::serve(int32_t worker) {
  ContextScope scope(context_);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    started_.wait(guard, [&] {
      return stopping_ || next_ >= items_ || (next_ < allowed_ && next_ < givenBack_ + slots_);
    });
    if (stopping_ || next_ >= items_) return;
    const int64_t item = next_++;
    guard.unlock();
    work_(item, slotOf(item), worker);
    guard.lock();
    doneItem_[static_cast<size_t>(slotOf(item))] = item;
    done_.notify_one();  // only the taker waits for done items
  }
}

bool FramePool::take(int64_t item) {
  std::unique_lock<std::mutex> guard(lock_);
  if (threads_.empty()) {
    if (stopping_) return false;
    guard.unlock();
    work_(item, slotOf(item), 0);
    return true;
  }
  done_.wait(guard, [&] {
    return doneItem_[static_cast<size_t>(slotOf(item))] == item || (stopping_ && item >= next_);
  });
  return doneItem_[static_cast<size_t>(slotOf(item))] == item;
}

void FramePool::allow(int64_t count) {
  int64_t more = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    more = count - allowed_;
    allowed_ = count;
  }
  // The pass allows items one by one: waking every worker for each only
  // made them fight for the lock.
  if (more == 1)
    started_.notify_one();
  else
    started_.notify_all();
}

void FramePool::giveBack(int64_t item) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    givenBack_ = item + 1;
  }
  started_.notify_one();  // one slot is free again
}

}  // namespace kiv
