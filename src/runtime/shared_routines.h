// Small routines shared by many parts: number texts, clamps, byte-order
// swaps and byte-range helpers. None of them fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// Decimal text of value as an unsigned 32-bit number. widthCode 0: no
// padding; 1..99: right-aligned in that width; 100..199: digits grouped by
// "," and right-aligned in widthCode - 100; 200 and more: zero-padded to
// widthCode - 200. Wider texts are never cut.
std::string NumStr(uint32_t value, int widthCode);
// Fixed-point text of x, right-aligned in width, with that many decimals.
std::string RealStr(double x, int width, int decimals);
// Every character counts as its code minus 48 (no sign, no validation).
int32_t DecStr(std::string_view text);

int32_t ClampInt(int32_t value, int32_t low, int32_t high);
double ClampReal(double value, double low, double high);
bool SameReal(double a, double b);  // |a - b| <= 0.0001

void SwapWord(uint16_t& w);
void SwapLong(uint32_t& l);
bool BitSet(uint32_t flags, uint32_t mask);
void SwapBytes(int64_t count, void* a, void* b);
// 0 when equal (or count <= 0), non-zero otherwise.
int SameBytes(int64_t count, const void* a, const void* b);
// 1-based step index of the first match of pattern at offsets 0, step,
// 2 step, ..., or 0.
int32_t FindBytes(int32_t step, int32_t haystackLength, int32_t patternLength,
                  const void* haystack, const void* pattern);

// Round to nearest, halves to even (the rounding of the whole system).
int64_t RoundEven(double x);

}  // namespace kiv
