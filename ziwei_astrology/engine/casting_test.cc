/*
 * Tests the casting layer: a casting number below 259200 packs a sexagenary year index, month, day
 * and hour branch, and decode_casting_number unpacks it into a ChartInput. Digit text is
 * normalized, hashed with FNV-1a-32 under a fixed prefix, and the hash seeds mulberry32 draws;
 * random casting instead takes 32-bit draws from a caller's source or the system one. Both draw
 * paths reject values at or above 4294944000, the largest multiple of 259200 in 32 bits, and
 * reduce the rest modulo 259200. The cast_* tests build charts against a tiny compiled table set
 * and check that refusals return a status and leave the output chart exactly as it was.
 */
#include "ziwei_astrology/engine/casting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "ziwei_astrology/engine/casting_chart.h"
#include "ziwei_astrology/engine/testing/table_builder.h"

namespace quaven::ziwei {
namespace {

// Both ends of the range plus one middle value; 32269 = ((7*12 + 5)*30 + 19)*12 + 1, which is
// sexagenary index 7 (stem 7, branch 7), month 6, day 20, hour 1.
TEST(DecodeCastingNumber, Ends) {
  ChartInput in;
  ASSERT_EQ(decode_casting_number(0, &in), 0);
  EXPECT_EQ(in, (ChartInput{0, 0, 1, 1, 0}));
  ASSERT_EQ(decode_casting_number(259199, &in), 0);
  // 259199 is the last number: index 59 is stem 9, branch 11, and month, day and hour all sit at
  // their maxima.
  EXPECT_EQ(in, (ChartInput{9, 11, 12, 30, 11}));
  ASSERT_EQ(decode_casting_number(32269, &in), 0);
  EXPECT_EQ(in, (ChartInput{7, 7, 6, 20, 1}));
}

TEST(DecodeCastingNumber, RefusalsLeaveOutput) {
  const ChartInput before{3, 5, 7, 9, 11};
  // 259200 equals kCastingNumberCount, the first number outside the range; a refusal must not
  // touch the output.
  for (std::uint32_t n : {259200u, 259201u, 0xFFFFFFFFu}) {
    ChartInput in = before;
    EXPECT_EQ(decode_casting_number(n, &in), -1) << n;
    EXPECT_EQ(in, before);
  }
  // A null output is refused as well.
  EXPECT_EQ(decode_casting_number(0, nullptr), -1);
}

// Every number decodes to a distinct valid input whose year pillar is a
// sexagenary pair, and the layout formula gives the number back.
TEST(DecodeCastingNumber, BijectionOntoValidInputs) {
  // Walks all 259200 numbers, so the round trip checks both that every number decodes to a valid
  // input and that no two numbers share one.
  for (std::uint32_t n = 0; n < kCastingNumberCount; ++n) {
    ChartInput in;
    ASSERT_EQ(decode_casting_number(n, &in), 0);
    ASSERT_TRUE(chart_input_valid(in)) << n;
    // Only pillars whose stem and branch have equal parity occur among the sixty, so every decoded
    // year must pass this.
    ASSERT_EQ((in.year_stem - in.year_branch) % 2, 0) << n;
    const int index = sexagenary_index(Pillar{static_cast<std::uint8_t>(in.year_stem),
                                              static_cast<std::uint8_t>(in.year_branch)});
    // Re-encodes with the mixed radix that decoding unpacks: 60 years, 12 months, 30 days, 12
    // hours.
    const std::uint32_t back =
        ((static_cast<std::uint32_t>(index) * 12 + in.month - 1) * 30 + in.day - 1) * 12 + in.hour_branch;
    ASSERT_EQ(back, n);
  }
}

// Only ASCII digits are accepted; leading zeros are stripped while one digit is kept, and signs,
// blanks, embedded NULs, non-ASCII digits and hex prefixes are refused.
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
    // The sentinel shows that a refusal writes nothing to the output string.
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

  // The number hash covers the fixed prefix ziwei-casting-number-v1: followed by the normalized
  // digits.
  EXPECT_EQ(detail::fnv1a32("ziwei-casting-number-v1:42"), 0xAC6CEEF5u);
  EXPECT_EQ(detail::fnv1a32("ziwei-casting-number-v1:0"), 0xA7B9BC19u);

  std::uint32_t state = 0xAC6CEEF5u;
  // 2413184269 - 9310*259200 = 32269, the number the digits 42 cast to further down.
  EXPECT_EQ(detail::mulberry32_next(&state), 2413184269u);
  // Each draw advances the state by 0x6D2B79F5 before mixing it into the output.
  EXPECT_EQ(state, 0xAC6CEEF5u + 0x6D2B79F5u);
  state = 0xA7B9BC19u;
  EXPECT_EQ(detail::mulberry32_next(&state), 4253055026u);

  // A key whose first draw lies at or above the bound.
  EXPECT_EQ(detail::fnv1a32("ziwei-casting-number-v1:262647"), 0xA13B11B6u);
  state = 0xA13B11B6u;
  // 4294952748 is at or above 4294944000 = 16570*259200, so keeping it would bias the reduction;
  // it is rejected and the next draw is used.
  EXPECT_EQ(detail::mulberry32_next(&state), 4294952748u);
  // 255521549 - 985*259200 = 209549, the casting number for the digits 262647.
  EXPECT_EQ(detail::mulberry32_next(&state), 255521549u);
}

// Checks the digit path end to end: the text becomes a number through the hash and draws, and the
// decoder then turns that number into an input.
TEST(CastingDigits, WorkedNumbers) {
  struct Case {
    const char* digits;
    std::uint32_t number;
    ChartInput input;
  } cases[] = {
      {"42", 32269, {7, 7, 6, 20, 1}},
      {"0", 101426, {3, 11, 6, 23, 2}},
      // The first draw, 4294952748, is rejected; the second, 255521549, taken.
      {"262647", 209549, {8, 0, 7, 3, 5}},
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
  // Status returned on every call.
  int status = 0;
  std::uint32_t value = 0;
  // -1 keeps `value` for every call; otherwise calls past this count return `then`.
  int switch_after = -1;
  std::uint32_t then = 0;
  // Counts only calls that reach the script with a cleared output.
  int calls = 0;
};

int scripted(void* context, std::uint32_t* out) {
  Script* s = static_cast<Script*>(context);
  // The positive 99 surfaces a caller that passes in its previous draw, since any positive source
  // status is expected to become -1.
  if (*out != 0) return 99;  // the caller clears the value before each call
  ++s->calls;
  *out = (s->switch_after >= 0 && s->calls > s->switch_after) ? s->then : s->value;
  return s->status;
}

// Cases cover the rejection bound, the 128-draw limit that ends in -3, the reduction of an
// accepted draw, and status mapping: negative source statuses pass through unchanged, positive
// ones become -1.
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
    // 4242 is a sentinel that every failed case expects to find unchanged.
    std::uint32_t number = 4242;
    EXPECT_EQ(detail::casting_number_from_source(scripted, &c.script, &number), c.status)
        << c.script.status << " " << c.script.value;
    EXPECT_EQ(c.script.calls, c.calls) << c.script.status << " " << c.script.value;
    EXPECT_EQ(number, c.status == 0 ? c.number : 4242u);
  }
}

// Eight draws from the system source must not all be equal, and a null source still yields an
// in-range number.
TEST(CastingRandomSource, SystemSource) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t v = 0;
    ASSERT_EQ(system_random_source(nullptr, &v), 0);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 1u);  // eight equal 32-bit draws would mean a broken source

  // Starting at the out-of-range count proves that the call overwrote the value.
  std::uint32_t number = kCastingNumberCount;
  ASSERT_EQ(detail::casting_number_from_source(nullptr, nullptr, &number), 0);
  EXPECT_LT(number, kCastingNumberCount);
}

namespace src = input_source;

// Minimal tables: each natal star's position is its single input value modulo 12, so a placement
// echoes one input source. The day_stem star stays unplaced because a casting has no root and day
// stems are unset without one.
ZiweiCompiledTables casting_tables() {
  testing::TableBuilder b;
  auto same = [](const std::vector<std::uint8_t>& v) { return std::uint8_t(v[0] % 12); };
  b.add_natal_star("life", {src::kLife}, same);
  b.add_natal_star("ziwei", {src::kZiwei}, same);
  b.add_natal_star("hour", {src::kLunarHourBranch}, same);
  b.add_natal_star("day_stem", {src::kLunarDayStem}, same);  // never placed by a casting
  b.add_flow_star_at("flow", 1);
  return b.finish();
}

::testing::AssertionResult same_chart(const CastingChart& a, const CastingChart& b) {
  // Compares field by field so that a failure names the first part that differs; omitted
  // placements are compared by count only.
  auto fail = [](const char* what) { return ::testing::AssertionFailure() << what << " differs"; };
  if (a.core.fingerprint != b.core.fingerprint) return fail("fingerprint");
  if (a.core.input != b.core.input) return fail("input");
  if (a.core.anchors != b.core.anchors) return fail("anchors");
  if (a.core.gender != b.core.gender) return fail("gender");
  if (a.core.palace_sets != b.core.palace_sets) return fail("palace_sets");
  if (a.core.positions != b.core.positions) return fail("positions");
  if (a.core.masks != b.core.masks) return fail("masks");
  if (a.core.year_sihua != b.core.year_sihua) return fail("year_sihua");
  if (a.core.omitted.size() != b.core.omitted.size()) return fail("omitted");
  if (a.chart_mode != b.chart_mode) return fail("chart_mode");
  if (a.method != b.method) return fail("method");
  if (a.casting_number != b.casting_number) return fail("casting_number");
  if (a.number_text != b.number_text) return fail("number_text");
  return ::testing::AssertionSuccess();
}

class Casting : public ::testing::Test {
 protected:
  ZiweiCompiledTables tables_ = casting_tables();
};

// A cast from input records no number or text (casting_number -1, empty number_text), no root, and
// unset overrides.
TEST_F(Casting, FromInputIsARootWithoutNumber) {
  const ChartInput in{3, 11, 6, 23, 2};
  CastingChart chart;
  ASSERT_EQ(cast_from_input(in, 1, 0, tables_, &chart), 0);
  EXPECT_EQ(chart.method, kCastFromInput);
  EXPECT_EQ(chart.casting_number, -1);
  EXPECT_EQ(chart.number_text, "");
  EXPECT_EQ(chart.root, nullptr);
  EXPECT_EQ(chart.life_palace_shift, 0);
  EXPECT_FALSE(chart.update_bureau);
  EXPECT_EQ(chart.overrides.year_stem, -1);
  EXPECT_EQ(chart.overrides.hour_branch, -1);
  EXPECT_EQ(chart.core.input, in);
  EXPECT_EQ(chart.core.gender, 1);
  EXPECT_EQ(chart.core.anchors[casting_anchor::kBureau], 4);  // fire6, computed
  // Only the day_stem star is omitted, with the lunar day stem listed as its missing input.
  ASSERT_EQ(chart.core.omitted.size(), 1u);
  EXPECT_EQ(chart.core.omitted[0].missing_inputs, std::vector<RuleInputSource>{src::kLunarDayStem});

  const std::uint8_t earth5 = 3;
  // A bureau pointer replaces the computed bureau; here 3 takes the place of 4.
  ASSERT_EQ(cast_from_input(in, 1, 2, tables_, &chart, &earth5), 0);
  EXPECT_EQ(chart.chart_mode, 2);
  EXPECT_EQ(chart.core.anchors[casting_anchor::kBureau], 3);
}

// Casting by number must equal decoding and then casting by input. Only method and casting_number
// should differ, so the test rewrites those two on the input chart before comparing.
TEST_F(Casting, FromNumberMatchesItsDecodedInput) {
  for (std::uint32_t n : {0u, 32269u, 101426u, 259199u}) {
    CastingChart by_number, by_input;
    ASSERT_EQ(cast_from_number(n, 0, 1, tables_, &by_number), 0);
    ChartInput in;
    ASSERT_EQ(decode_casting_number(n, &in), 0);
    ASSERT_EQ(cast_from_input(in, 0, 1, tables_, &by_input), 0);
    EXPECT_EQ(by_number.method, kCastFromNumber);
    EXPECT_EQ(by_number.casting_number, static_cast<std::int32_t>(n));
    EXPECT_EQ(by_number.number_text, "");
    by_input.method = kCastFromNumber;
    by_input.casting_number = static_cast<std::int32_t>(n);
    EXPECT_TRUE(same_chart(by_number, by_input)) << n;
  }
}

// Leading zeros normalize away, so 0042 and 42 cast alike, and number_text keeps the normalized
// digits rather than the given text.
TEST_F(Casting, FromNumberText) {
  struct Case {
    const char* text;
    std::int32_t number;
    const char* digits;
    ChartInput input;
  } cases[] = {
      {"42", 32269, "42", {7, 7, 6, 20, 1}},      {"0042", 32269, "42", {7, 7, 6, 20, 1}},
      {"00042", 32269, "42", {7, 7, 6, 20, 1}},   {"0", 101426, "0", {3, 11, 6, 23, 2}},
      {"00", 101426, "0", {3, 11, 6, 23, 2}},     {"000", 101426, "0", {3, 11, 6, 23, 2}},
      {"262647", 209549, "262647", {8, 0, 7, 3, 5}},  // its first draw is rejected
  };
  for (const Case& c : cases) {
    CastingChart chart;
    ASSERT_EQ(cast_from_number_text(c.text, 0, 0, tables_, &chart), 0) << c.text;
    EXPECT_EQ(chart.method, kCastFromNumberText);
    EXPECT_EQ(chart.casting_number, c.number) << c.text;
    EXPECT_EQ(chart.number_text, c.digits) << c.text;
    EXPECT_EQ(chart.core.input, c.input) << c.text;
    // A number text never passes a bureau: the frame's own is used.
    CastingAnchors frame{};
    // The expected anchors come from the palace frame with chart mode 0 and no bureau override,
    // matching the cast's own arguments.
    ASSERT_EQ(compute_palace_frame(c.input.month, c.input.day, c.input.hour_branch, c.input.year_stem, 0, &frame,
                                   nullptr),
              0);
    EXPECT_EQ(chart.core.anchors, frame) << c.text;
  }
}

// A valid chart from number 7 is the baseline; each refused call must leave a copy of it
// untouched.
TEST_F(Casting, RefusalsLeaveOutput) {
  CastingChart before;
  ASSERT_EQ(cast_from_number(7, 0, 0, tables_, &before), 0);
  ZiweiCompiledTables broken = tables_;
  // The cases expect tables with a zero fingerprint to be refused by all three entry points.
  broken.fingerprint = 0;
  const std::uint8_t bureau5 = 5;
  struct Case {
    const char* name;
    int status;
    std::function<int(CastingChart*)> call;
  } cases[] = {
      {"number 259200", -1, [&](CastingChart* o) { return cast_from_number(259200, 0, 0, tables_, o); }},
      {"empty text", -1, [&](CastingChart* o) { return cast_from_number_text("", 0, 0, tables_, o); }},
      {"plus sign", -1, [&](CastingChart* o) { return cast_from_number_text("+42", 0, 0, tables_, o); }},
      {"leading blank", -1, [&](CastingChart* o) { return cast_from_number_text(" 42", 0, 0, tables_, o); }},
      {"inner blank", -1, [&](CastingChart* o) { return cast_from_number_text("4 2", 0, 0, tables_, o); }},
      {"non-ASCII digits", -1,
       [&](CastingChart* o) { return cast_from_number_text("\xd9\xa4\xd9\xa2", 0, 0, tables_, o); }},
      {"gender 2", -1, [&](CastingChart* o) { return cast_from_number(7, 2, 0, tables_, o); }},
      {"chart mode 3", -1, [&](CastingChart* o) { return cast_from_number_text("42", 0, 3, tables_, o); }},
      {"bureau 5", -1,
       [&](CastingChart* o) { return cast_from_input(ChartInput{}, 0, 0, tables_, o, &bureau5); }},
      {"bad input", -1,
       [&](CastingChart* o) { return cast_from_input(ChartInput{0, 0, 13, 1, 0}, 0, 0, tables_, o); }},
      {"broken tables", -1, [&](CastingChart* o) { return cast_from_number(7, 0, 0, broken, o); }},
      {"broken tables, text", -1, [&](CastingChart* o) { return cast_from_number_text("42", 0, 0, broken, o); }},
      {"broken tables, input", -1, [&](CastingChart* o) { return cast_from_input(ChartInput{}, 0, 0, broken, o); }},
  };
  for (const Case& c : cases) {
    CastingChart out = before;
    EXPECT_EQ(c.call(&out), c.status) << c.name;
    EXPECT_TRUE(same_chart(out, before)) << c.name;
  }
  // Every entry point refuses a null output chart.
  EXPECT_EQ(cast_from_input(ChartInput{}, 0, 0, tables_, nullptr), -1);
  EXPECT_EQ(cast_from_number(0, 0, 0, tables_, nullptr), -1);
  EXPECT_EQ(cast_from_number_text("1", 0, 0, tables_, nullptr), -1);
  EXPECT_EQ(cast_random(0, 0, tables_, nullptr, nullptr, nullptr), -1);
}

// The successful case draws 259200*3 + 32269 once, which reduces to 32269 and is recorded with
// method kCastRandom and no text.
TEST_F(Casting, RandomOutcomes) {
  CastingChart before;
  ASSERT_EQ(cast_from_number(7, 0, 0, tables_, &before), 0);
  struct Case {
    Script script;
    int status;
    int calls;
  } cases[] = {
      {{0, 0xFFFFA500u}, -3, 128},
      {{-2, 0}, -2, 1},
      {{5, 0}, -1, 1},
      {{0, 259200u * 3 + 32269u}, 0, 1},
  };
  for (Case& c : cases) {
    CastingChart out = before;
    EXPECT_EQ(cast_random(1, 0, tables_, &out, scripted, &c.script), c.status) << c.script.value;
    EXPECT_EQ(c.script.calls, c.calls) << c.script.value;
    if (c.status != 0) {
      // A failed random cast leaves the chart unchanged, whether it failed at the draw limit or on
      // the source's status.
      EXPECT_TRUE(same_chart(out, before));
      continue;
    }
    EXPECT_EQ(out.method, kCastRandom);
    EXPECT_EQ(out.casting_number, 32269);
    EXPECT_EQ(out.number_text, "");
    EXPECT_EQ(out.core.input, (ChartInput{7, 7, 6, 20, 1}));
    EXPECT_EQ(out.core.gender, 1);
  }
}

// Argument and table checks run before the source is consulted, so a call that will be refused
// spends no draw.
TEST_F(Casting, RandomRefusesBeforeDrawing) {
  ZiweiCompiledTables broken = tables_;
  // Changing star_count alone is expected to fail the table checks.
  broken.star_count += 1;
  struct Case {
    std::uint8_t gender, mode;
    const ZiweiCompiledTables* tables;
  } cases[] = {{2, 0, &tables_}, {0, 3, &tables_}, {0, 0, &broken}};
  for (const Case& c : cases) {
    Script script{0, 5};
    CastingChart out;
    EXPECT_EQ(cast_random(c.gender, c.mode, *c.tables, &out, scripted, &script), -1);
    EXPECT_EQ(script.calls, 0);
  }
}

// Each handle form casts what its plain form casts, refuses what it refuses,
// and refuses an empty handle, before any draw, leaving the output alone.
TEST_F(Casting, HandleForms) {
  // The handle wraps a shared copy of the same tables; the empty handle holds none.
  ValidatedTables handle;
  ASSERT_EQ(make_validated_tables(std::make_shared<const ZiweiCompiledTables>(tables_), &handle), 0);
  const ValidatedTables empty;
  const std::uint8_t earth5 = 3;
  const ChartInput in{3, 11, 6, 23, 2};
  // Casts through `h`, or through the plain tables when it is null.
  using Cast = std::function<int(const ValidatedTables* h, CastingChart* out, Script* source)>;
  const struct {
    const char* name;
    Cast cast;
  } cases[] = {
      {"input",
       [&](auto h, auto o, auto) {
         return h ? cast_from_input(in, 1, 2, *h, o) : cast_from_input(in, 1, 2, tables_, o);
       }},
      {"input with bureau",
       [&](auto h, auto o, auto) {
         return h ? cast_from_input(in, 0, 0, *h, o, &earth5) : cast_from_input(in, 0, 0, tables_, o, &earth5);
       }},
      {"number",
       [&](auto h, auto o, auto) {
         return h ? cast_from_number(32269, 0, 1, *h, o) : cast_from_number(32269, 0, 1, tables_, o);
       }},
      {"text",
       [&](auto h, auto o, auto) {
         return h ? cast_from_number_text("0042", 1, 0, *h, o) : cast_from_number_text("0042", 1, 0, tables_, o);
       }},
      {"random",
       [&](auto h, auto o, auto s) {
         return h ? cast_random(0, 1, *h, o, scripted, s) : cast_random(0, 1, tables_, o, scripted, s);
       }},
      {"refused: gender 2",
       [&](auto h, auto o, auto s) {
         return h ? cast_random(2, 1, *h, o, scripted, s) : cast_random(2, 1, tables_, o, scripted, s);
       }},
      {"refused: number 259200",
       [&](auto h, auto o, auto) {
         return h ? cast_from_number(259200, 0, 0, *h, o) : cast_from_number(259200, 0, 0, tables_, o);
       }},
  };
  CastingChart before;
  ASSERT_EQ(cast_from_number(7, 0, 0, tables_, &before), 0);
  for (const auto& c : cases) {
    CastingChart by_handle = before, by_tables = before;
    // Each path gets its own script with the same draw, 259200*2 + 101426, so the call counts can
    // be compared.
    Script plain_source{0, 259200u * 2 + 101426u}, handle_source = plain_source, empty_source = plain_source;
    const int status = c.cast(nullptr, &by_tables, &plain_source);
    EXPECT_EQ(c.cast(&handle, &by_handle, &handle_source), status) << c.name;
    EXPECT_TRUE(same_chart(by_handle, by_tables)) << c.name;
    EXPECT_EQ(handle_source.calls, plain_source.calls) << c.name;
    CastingChart out = before;
    // An empty handle is refused with -1 before any draw, even for cases that the plain tables
    // accept.
    EXPECT_EQ(c.cast(&empty, &out, &empty_source), -1) << c.name;
    EXPECT_EQ(empty_source.calls, 0) << c.name;
    EXPECT_TRUE(same_chart(out, before)) << c.name;
  }
}

// Sources that throw instead of returning a status.
int throws_bad_alloc(void*, std::uint32_t*) { throw std::bad_alloc(); }
int throws_runtime_error(void*, std::uint32_t*) { throw std::runtime_error("source failed"); }

TEST_F(Casting, RandomSourceExceptionsBecomeStatuses) {
  CastingChart out;
  // bad_alloc maps to -2 and any other exception to -3; the chart stays default-constructed, so
  // its fingerprint remains 0.
  EXPECT_EQ(cast_random(0, 0, tables_, &out, throws_bad_alloc, nullptr), -2);
  EXPECT_EQ(cast_random(0, 0, tables_, &out, throws_runtime_error, nullptr), -3);
  EXPECT_EQ(out.core.fingerprint, 0u);
}

// With a null source the cast still succeeds, and its recorded number must decode back to the
// chart's input.
TEST_F(Casting, RandomWithTheSystemSource) {
  CastingChart out;
  ASSERT_EQ(cast_random(0, 0, tables_, &out, nullptr, nullptr), 0);
  EXPECT_EQ(out.method, kCastRandom);
  ASSERT_GE(out.casting_number, 0);
  ASSERT_LT(out.casting_number, 259200);
  ChartInput in;
  ASSERT_EQ(decode_casting_number(static_cast<std::uint32_t>(out.casting_number), &in), 0);
  EXPECT_EQ(out.core.input, in);
}

}  // namespace
}  // namespace quaven::ziwei
