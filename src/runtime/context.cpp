/*
 * Finds the calling thread's context through a thread-local pointer that scopes set and restore,
 * and rewrites file names for messages under a lock.
 */
#include "runtime/context.h"

#include "runtime/thread_state.h"

namespace kiv {
namespace {

thread_local RunContext* tBound = nullptr;

}  // namespace

void RunContext::setPictureLimit(int64_t bytes) { pictureLimit_ = ClampPictureLimit(bytes); }

void RunContext::showAs(std::string_view prefix, std::string_view shown) {
  std::lock_guard<std::mutex> lock(aliasLock_);
  aliasFrom_ = std::string(prefix);
  aliasTo_ = std::string(shown);
}

std::string RunContext::shownName(std::string_view name) const {
  std::lock_guard<std::mutex> lock(aliasLock_);
  // With "tmp" shown as "out", "tmp.idx" becomes "out.idx"; an empty prefix would match every
  // name.
  if (aliasFrom_.empty() || name.substr(0, aliasFrom_.size()) != aliasFrom_) return std::string(name);
  return aliasTo_ + std::string(name.substr(aliasFrom_.size()));
}

RunContext& Ctx() {
  if (tBound) return *tBound;
  return ThreadState<RunContext>::Get();
}

ContextScope::ContextScope(RunContext& context) : previous_(tBound) { tBound = &context; }
// Nested scopes must end in reverse order to restore the right binding.
ContextScope::~ContextScope() { tBound = previous_; }

}  // namespace kiv
