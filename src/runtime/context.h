// The state one conversion owns below the pipeline: what it reports, the
// limit its readers apply and the name its messages show for the movie's
// temporary file. The pipeline's conversion holds one and binds it to every
// thread that works for it; code running outside a conversion sees a
// context of its calling thread's own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/picture_limit.h"
#include "runtime/report.h"

namespace kiv {

class RunContext {
 public:
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Report& report() { return report_; }
  int64_t pictureLimit() const { return pictureLimit_; }
  void setPictureLimit(int64_t bytes);  // clamped as PictureLimit documents

  // Messages name files whose path starts with prefix as shown + the rest;
  // an empty prefix ends it.
  void showAs(std::string_view prefix, std::string_view shown);
  std::string shownName(std::string_view name) const;

 private:
  Report report_;
  int64_t pictureLimit_ = kDefaultPictureLimit;
  mutable std::mutex aliasLock_;
  std::string aliasFrom_, aliasTo_;
};

// The context bound to the calling thread, or the thread's own.
RunContext& Ctx();

// Binds a context to the calling thread for the scope's lifetime.
class ContextScope {
 public:
  explicit ContextScope(RunContext& context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  RunContext* previous_;
};

}  // namespace kiv
