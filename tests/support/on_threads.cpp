/*
 * Runs one writer over a list of names twice, in sequence and then on parallel threads, and
 * compares the two sets of files once every thread has joined.
 */
#include "support/on_threads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace kiv::test {

std::vector<std::vector<uint8_t>> ExpectSameOnThreads(
    const std::string& dir, const std::vector<std::string>& names,
    const std::function<int32_t(size_t i, const std::string& path)>& make) {
  const std::string alone = dir + "/alone/", together = dir + "/together/";
  std::filesystem::create_directories(alone);
  std::filesystem::create_directories(together);
  // Each thread writes only its own element and the vector keeps its size while they run, so no
  // lock is needed.
  std::vector<int32_t> codes(names.size(), -1);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(make(i, alone + names[i]), 0) << names[i] << " alone";
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads start; the rest is
  // borrowed until the joins.
  for (size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] { codes[i] = make(i, together + names[i]); });
  for (std::thread& t : threads) t.join();
  std::vector<std::vector<uint8_t>> files;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(codes[i], 0) << names[i] << " together";
    files.push_back(ReadFile(alone + names[i]));
    // Two empty files would compare equal below, so emptiness fails by itself.
    EXPECT_FALSE(files.back().empty()) << names[i];
    EXPECT_TRUE(ReadFile(together + names[i]) == files.back()) << names[i] << " differs";
  }
  return files;
}

}  // namespace kiv::test
