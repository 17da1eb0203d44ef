// Work on a pass's frames done on worker threads, a bounded number of
// frames ahead of the one thread that takes them, strictly in order.
//
// The pool only orders the work: the caller keeps one result per slot and
// one scratch per worker. Item n goes to slot n % slots and the slot is
// not used again until the taker gives item n back, so the memory a pass
// holds stays flat however long the movie is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/context.h"

namespace kiv {

class FramePool {
 public:
  // work(item, slot, worker) fills the slot's result for the item with the
  // worker's scratch; it must not throw (it runs its own CodeOf frames and
  // passes codes back in the result). Workers bind context. At most
  // `workers` threads start; when none can, take does the work itself.
  using Work = std::function<void(int64_t item, int32_t slot, int32_t worker)>;
  FramePool(RunContext& context, int32_t workers, int32_t slots, int64_t items, Work work);
  // Stops handing out items and joins the workers.
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  int32_t workers() const { return static_cast<int32_t>(threads_.size()); }
  int32_t slotOf(int64_t item) const { return static_cast<int32_t>(item % slots_); }
  // Items below count may start (once their slot is free).
  void allow(int64_t count);
  // Waits until the item is done; items are taken in order 0, 1, 2 ...
  // and each is given back before the next is taken. False when the pool
  // stopped before the item started.
  bool take(int64_t item);
  // The taker is done with the item's slot.
  void giveBack(int64_t item);
  // No item is started from now on; those under way finish. Any thread.
  void stop();

 private:
  void serve(int32_t worker);

  RunContext& context_;
  const int32_t slots_;
  const int64_t items_;
  Work work_;
  std::mutex lock_;
  std::condition_variable started_;  // an item may start, or stop
  std::condition_variable done_;     // an item was done
  int64_t next_ = 0;                 // the next item to start
  int64_t allowed_ = 0;              // items 0 .. allowed_ - 1 may start
  int64_t givenBack_ = 0;            // items 0 .. givenBack_ - 1 are through
  std::vector<int64_t> doneItem_;    // per slot: the item done in it, or -1
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kiv
