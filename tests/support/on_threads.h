// Writers used from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiv::test {

// Makes every file of names with make(i, path) (0: it ended well), first
// one after the other in dir/alone, then all at once, each on a thread of
// its own, in dir/together. Expects the files made together to equal,
// byte for byte, those made alone, and returns the latter.
std::vector<std::vector<uint8_t>> ExpectSameOnThreads(
    const std::string& dir, const std::vector<std::string>& names,
    const std::function<int32_t(size_t i, const std::string& path)>& make);

}  // namespace kiv::test
