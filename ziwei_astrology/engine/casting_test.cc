#include "ziwei_astrology/engine/casting.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quaven::ziwei {
namespace {

TEST(DecodeCastingNumber, Ends) {
  ChartInput in;
  ASSERT_EQ(decode_casting_number(0, &in), 0);
  EXPECT_EQ(in, (ChartInput{0, 0, 1, 1, 0}));
  ASSERT_EQ(decode_casting_number(259199, &in), 0);
  EXPECT_EQ(in, (ChartInput{9, 11, 12, 30, 11}));
  ASSERT_EQ(decode_casting_number(32269, &in), 0);
  EXPECT_EQ(in, (ChartInput{7, 7, 6, 20, 1}));
}

TEST(DecodeCastingNumber, RefusalsLeaveOutput) {
  const ChartInput before{3, 5, 7, 9, 11};
  for (std::uint32_t n : {259200u, 259201u, 0xFFFFFFFFu}) {
    ChartInput in = before;
    EXPECT_EQ(decode_casting_number(n, &in), -1) << n;
    EXPECT_EQ(in, before);
  }
  EXPECT_EQ(decode_casting_number(0, nullptr), -1);
}

// Every number decodes to a distinct valid input whose year pillar is a
// sexagenary pair, and the layout formula gives the number back.
TEST(DecodeCastingNumber, BijectionOntoValidInputs) {
  for (std::uint32_t n = 0; n < kCastingNumberCount; ++n) {
    ChartInput in;
    ASSERT_EQ(decode_casting_number(n, &in), 0);
    ASSERT_TRUE(chart_input_valid(in)) << n;
    ASSERT_EQ((in.year_stem - in.year_branch) % 2, 0) << n;
    const int index = sexagenary_index(Pillar{static_cast<std::uint8_t>(in.year_stem),
                                              static_cast<std::uint8_t>(in.year_branch)});
    const std::uint32_t back =
        ((static_cast<std::uint32_t>(index) * 12 + in.month - 1) * 30 + in.day - 1) * 12 + in.hour_branch;
    ASSERT_EQ(back, n);
  }
}

TEST(CastingDigits, Normalization) {
  struct Case {
    std::string text;
    int status;
    std::string digits;
  } cases[] = {
      {"42", 0, "42"},    {"0042", 0, "42"},  {"00042", 0, "42"},  {"0", 0, "0"},
      {"00", 0, "0"},     {"000", 0, "0"},    {"100", 0, "100"},   {"0100", 0, "100"},
      {"", -1, ""},       {"+42", -1, ""},    {"-42", -1, ""},     {" 42", -1, ""},
      {"42 ", -1, ""},    {"4 2", -1, ""},    {"4\n2", -1, ""},    {std::string("4\0002", 3), -1, ""},
      {"\xd9\xa4\xd9\xa2", -1, ""},  // Arabic-Indic four, two
      {"\xef\xbc\x94\xef\xbc\x92", -1, ""},  // full-width four, two
      {"4a", -1, ""},     {"0x2A", -1, ""},   {"/", -1, ""},       {":", -1, ""},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(detail::normalize_casting_digits(c.text, &out), c.status) << c.text;
    EXPECT_EQ(out, c.status == 0 ? c.digits : "untouched") << c.text;
  }
}

TEST(CastingDigits, HashAndDraws) {
  // Published FNV-1a-32 vectors.
  EXPECT_EQ(detail::fnv1a32(""), 0x811C9DC5u);
  EXPECT_EQ(detail::fnv1a32("a"), 0xE40C292Cu);
  EXPECT_EQ(detail::fnv1a32("foobar"), 0xBF9CF968u);

  EXPECT_EQ(detail::fnv1a32("ziwei-casting-number-v1:42"), 0xAC6CEEF5u);
  EXPECT_EQ(detail::fnv1a32("ziwei-casting-number-v1:0"), 0xA7B9BC19u);

  std::uint32_t state = 0xAC6CEEF5u;
  EXPECT_EQ(detail::mulberry32_next(&state), 2413184269u);
  EXPECT_EQ(state, 0xAC6CEEF5u + 0x6D2B79F5u);
  state = 0xA7B9BC19u;
  EXPECT_EQ(detail::mulberry32_next(&state), 4253055026u);
}

TEST(CastingDigits, WorkedNumbers) {
  struct Case {
    const char* digits;
    std::uint32_t number;
    ChartInput input;
  } cases[] = {
      {"42", 32269, {7, 7, 6, 20, 1}},
      {"0", 101426, {3, 11, 6, 23, 2}},
  };
  for (const Case& c : cases) {
    std::uint32_t number = 0;
    ASSERT_EQ(detail::casting_number_from_digits(c.digits, &number), 0);
    EXPECT_EQ(number, c.number) << c.digits;
    ChartInput in;
    ASSERT_EQ(decode_casting_number(number, &in), 0);
    EXPECT_EQ(in, c.input) << c.digits;
  }
}

// A scripted source: returns `status` with `value`, switching to `then`
// after `switch_after` calls; counts its calls.
struct Script {
  int status = 0;
  std::uint32_t value = 0;
  int switch_after = -1;
  std::uint32_t then = 0;
  int calls = 0;
};

int scripted(void* context, std::uint32_t* out) {
  Script* s = static_cast<Script*>(context);
  if (*out != 0) return 99;  // the caller clears the value before each call
  ++s->calls;
  *out = (s->switch_after >= 0 && s->calls > s->switch_after) ? s->then : s->value;
  return s->status;
}

TEST(CastingRandomSource, Outcomes) {
  struct Case {
    Script script;
    int status;
    std::uint32_t number;
    int calls;
  } cases[] = {
      {{0, 0xFFFFA500u}, -3, 0, 128},
      {{0, 0xFFFFFFFFu}, -3, 0, 128},
      {{0, 0xFFFFA4FFu}, 0, 259199, 1},
      {{0, 259200u + 17}, 0, 17, 1},
      {{0, 0xFFFFA500u, 127, 5}, 0, 5, 128},  // the last allowed draw is taken
      {{-2, 0}, -2, 0, 1},
      {{-3, 0}, -3, 0, 1},
      {{-9, 0}, -9, 0, 1},
      {{-1, 0}, -1, 0, 1},
      {{5, 0}, -1, 0, 1},
      {{1, 0}, -1, 0, 1},
      {{0, 0xFFFFA500u, 3, 0}, 0, 0, 4},
  };
  for (Case& c : cases) {
    std::uint32_t number = 4242;
    EXPECT_EQ(detail::casting_number_from_source(scripted, &c.script, &number), c.status)
        << c.script.status << " " << c.script.value;
    EXPECT_EQ(c.script.calls, c.calls) << c.script.status << " " << c.script.value;
    EXPECT_EQ(number, c.status == 0 ? c.number : 4242u);
  }
}

TEST(CastingRandomSource, SystemSource) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t v = 0;
    ASSERT_EQ(system_random_source(nullptr, &v), 0);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 1u);  // eight equal 32-bit draws would mean a broken source

  std::uint32_t number = kCastingNumberCount;
  ASSERT_EQ(detail::casting_number_from_source(nullptr, nullptr, &number), 0);
  EXPECT_LT(number, kCastingNumberCount);
}

}  // namespace
}  // namespace quaven::ziwei
