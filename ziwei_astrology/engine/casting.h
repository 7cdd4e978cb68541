// Casting: charts made without a birth moment, from a pillar input, a casting
// number, a text of digits hashed into a number, or a random draw. Every
// method ends in the same pillar input and from there in the chart core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

struct CastingChart;

// How a casting chart was made.
using CastingMethod = std::uint8_t;
constexpr CastingMethod kCastFromInput = 0;
constexpr CastingMethod kCastFromNumber = 1;
constexpr CastingMethod kCastFromNumberText = 2;
constexpr CastingMethod kCastRandom = 3;

// 60 year pillars x 12 months x 30 days x 12 hours.
constexpr std::uint32_t kCastingNumberCount = 259200;

// Fills *out and returns 0, or a non-zero status. The context is the
// caller's and is handed over unchanged on every call.
using RandomSource = int (*)(void* context, std::uint32_t* out);

// number = ((n * 12 + month - 1) * 30 + day - 1) * 12 + hour_branch, with n
// the sexagenary index of the year; -1 for 259200 or more or a null out.
int decode_casting_number(std::uint32_t number, ChartInput* out);

// Four bytes from the operating system's cryptographic generator; the
// context is ignored. 0, or -3 when the generator fails.
int system_random_source(void* context, std::uint32_t* out);

// Each casting makes a root chart and replaces *out only on success. Each
// has a handle form that skips the table check; an empty handle gives -1.

// From a pillar input, with the frame's bureau forced to *bureau when given.
int cast_from_input(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                    const ZiweiCompiledTables& tables, CastingChart* out, const std::uint8_t* bureau = nullptr);
int cast_from_input(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                    const ValidatedTables& tables, CastingChart* out, const std::uint8_t* bureau = nullptr);

int cast_from_number(std::uint32_t number, std::uint8_t gender, std::uint8_t chart_mode,
                     const ZiweiCompiledTables& tables, CastingChart* out);
int cast_from_number(std::uint32_t number, std::uint8_t gender, std::uint8_t chart_mode,
                     const ValidatedTables& tables, CastingChart* out);

// `text` must be ASCII decimal digits only (no sign, no blanks); leading
// zeros don't change the chart.
int cast_from_number_text(std::string_view text, std::uint8_t gender, std::uint8_t chart_mode,
                          const ZiweiCompiledTables& tables, CastingChart* out);
int cast_from_number_text(std::string_view text, std::uint8_t gender, std::uint8_t chart_mode,
                          const ValidatedTables& tables, CastingChart* out);

// Draws from `source` (the system source when null), which gets `context`.
// Every refusal of the arguments comes before the first draw.
int cast_random(std::uint8_t gender, std::uint8_t chart_mode, const ZiweiCompiledTables& tables, CastingChart* out,
                RandomSource source, void* context);
int cast_random(std::uint8_t gender, std::uint8_t chart_mode, const ValidatedTables& tables, CastingChart* out,
                RandomSource source, void* context);

namespace detail {

constexpr std::string_view kCastingTextPrefix = "ziwei-casting-number-v1:";

// Draws at or above this bound are rejected so that the accepted ones are
// uniform modulo 259200 (16570 x 259200).
constexpr std::uint32_t kCastingDrawBound = 0xFFFFA500u;
constexpr int kCastingMaxDraws = 128;

// Checks that the text is ASCII digits only and drops its leading zeros
// ("000" becomes "0"); -1 for an empty text or any other byte.
int normalize_casting_digits(std::string_view text, std::string* out);

constexpr std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 0x811C9DC5u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x01000193u;
  }
  return h;
}

constexpr std::uint32_t mulberry32_next(std::uint32_t* state) {
  std::uint32_t s = *state += 0x6D2B79F5u;
  std::uint32_t t = (s ^ (s >> 15)) * (s | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  return t ^ (t >> 14);
}

// The casting number of normalised digits: the first Mulberry32 draw below
// the bound, seeded with FNV-1a-32 of the prefixed digits, modulo 259200;
// -3 when 128 draws are all rejected.
int casting_number_from_digits(std::string_view digits, std::uint32_t* number);

// A casting number from a random source (the system source when null): -3
// after 128 rejected draws; a failing source ends the draw with its status
// when below -1 and with -1 otherwise.
int casting_number_from_source(RandomSource source, void* context, std::uint32_t* number);

}  // namespace detail

}  // namespace quaven::ziwei
