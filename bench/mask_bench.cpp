// Splitting a list of file masks: the cost must grow with the list's length,
// not with its square.
#include <benchmark/benchmark.h>

#include <string>

#include "pipeline/common.h"

namespace kiv {
namespace {

void BM_SplitMasks(benchmark::State& state) {
  std::string masks;
  for (int64_t i = 0; i < state.range(0); ++i) masks += "frames/pic*.bmp ;";
  for (auto _ : state) benchmark::DoNotOptimize(Tokens(masks, ';'));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitMasks)->RangeMultiplier(10)->Range(1000, 200000)->Complexity();

}  // namespace
}  // namespace kiv
