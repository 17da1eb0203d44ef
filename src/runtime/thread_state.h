// State of the calling thread that may still be asked for while the thread
// ends (the unload report runs after the main thread's thread-locals are
// gone): made on first use, freed when the thread ends, and made again if
// used after that.
#pragma once

#include <atomic>
#include <cstdint>

namespace kiv {

// A small number for the calling thread, never reused: the memory and file
// tables count what each thread holds by it.
inline int32_t ThreadNumber() {
  static std::atomic<int32_t> next{1};
  thread_local const int32_t number = next++;
  return number;
}

template <class T>
class ThreadState {
 public:
  static T& Get() {
    if (!state_) {
      state_ = new T;
      // Touching the reaper registers its destructor for this thread; once
      // it ran, a late state lives until the process ends.
      if (!ended_) reaper_.armed = true;
    }
    return *state_;
  }

 private:
  struct Reaper {
    bool armed = false;
    ~Reaper() {
      ended_ = true;
      delete state_;
      state_ = nullptr;
    }
  };
  static thread_local T* state_;
  static thread_local bool ended_;
  static thread_local Reaper reaper_;
};

template <class T>
thread_local T* ThreadState<T>::state_ = nullptr;
template <class T>
thread_local bool ThreadState<T>::ended_ = false;
template <class T>
thread_local typename ThreadState<T>::Reaper ThreadState<T>::reaper_;

}  // namespace kiv
