// Out-of-memory paths. This binary replaces the global operator new so that
// a test can make the n-th allocation from a point on throw std::bad_alloc;
// each test walks n over every allocation an operation makes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/casting.h"
#include "ziwei_astrology/engine/casting_chart.h"
#include "ziwei_astrology/engine/chart_core.h"
#include "ziwei_astrology/engine/flow_layer.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/engine/natal_edits.h"
#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/engine/testing/fixtures.h"
#include "ziwei_astrology/engine/testing/table_builder.h"

namespace {

// Allocations left before the failing one; 0 when none is armed. Tests run
// on one thread.
long allocations_until_failure = 0;
bool failure_reached = false;

}  // namespace

void* operator new(std::size_t size) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) {
    failure_reached = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// The array forms too, for the bit sets' heap words: under AddressSanitizer
// they don't pass through operator new.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quaven::ziwei {
namespace {

namespace src = input_source;

// Runs `op` once with the first allocation failing, once with the second,
// and so on, until a run makes fewer allocations than the one set to fail.
// `failed(n)` checks a run whose n-th allocation failed, `succeeded` the
// last run. Nothing else may allocate while a run is armed, so the checks
// come after it.
template <typename Op, typename Failed, typename Succeeded>
void fail_each_allocation(Op op, Failed failed, Succeeded succeeded) {
  for (long n = 1; n < 10000; ++n) {
    failure_reached = false;
    allocations_until_failure = n;
    op();
    allocations_until_failure = 0;
    if (!failure_reached) {
      ASSERT_GT(n, 1) << "the operation allocates nothing";
      succeeded();
      return;
    }
    failed(n);
  }
  FAIL() << "the operation never ran through";
}

TEST(OutOfMemory, RegistryKeepsEntriesAndIndexInStep) {
  StarRegistry registry;
  registry.add_star("ziwei", kCategoryMajor, true);
  registry.add_star("tianfu", kCategoryMajor, true);
  const std::uint64_t fingerprint = registry.fingerprint();
  // Long enough that copying the key allocates.
  const std::string key = "a star key longer than any short-string buffer";
  bool threw = false;
  fail_each_allocation(
      [&] {
        threw = false;
        try {
          registry.add_star(key, kCategoryMinor, false);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      },
      [&](long n) {
        EXPECT_TRUE(threw) << n;
        EXPECT_EQ(registry.size(), 2u) << n;
        EXPECT_EQ(registry.fingerprint(), fingerprint) << n;
        StarId id = 0;
        EXPECT_FALSE(registry.find_star_id(key, &id)) << n;
      },
      [&] {
        EXPECT_FALSE(threw);
        EXPECT_EQ(registry.size(), 3u);
      });
  // The registry still takes the key once memory is back, and only once.
  StarId id = 0;
  ASSERT_TRUE(registry.find_star_id(key, &id));
  EXPECT_EQ(id, 2);
  EXPECT_THROW(registry.add_star(key, kCategoryMinor, false), std::invalid_argument);
}

// Tables with a star that a casting omits, so that its missing list
// allocates too, and with masters.
struct Tables {
  testing::TableBuilder builder;
  ZiweiCompiledTables tables;

  Tables() {
    auto same = [](const std::vector<std::uint8_t>& v) { return std::uint8_t(v[0] % 12); };
    const StarId life = builder.add_natal_star("life", {src::kLife}, same);
    const StarId ziwei = builder.add_natal_star("ziwei", {src::kZiwei}, same);
    builder.add_natal_star("day_stem", {src::kSolarDayStem, src::kLunarDayStem},
                           [](const std::vector<std::uint8_t>& v) { return std::uint8_t(v[0]); });
    builder.add_natal_star("hour", {src::kLunarHourBranch}, same);
    builder.add_flow_star_at("flow", 4);
    builder.set_sihua_all({life, ziwei, life, ziwei});
    std::array<StarId, 12> masters{};
    masters.fill(ziwei);
    builder.set_masters(masters, masters);
    tables = builder.finish();
  }
};

// What a failed casting operation must leave as it was.
::testing::AssertionResult unchanged(const CastingChart& chart, const CastingChart& before) {
  if (chart.core.input != before.core.input || chart.core.anchors != before.core.anchors ||
      chart.core.positions != before.core.positions || chart.core.palace_sets != before.core.palace_sets ||
      chart.core.masks != before.core.masks || chart.core.omitted.size() != before.core.omitted.size() ||
      chart.method != before.method || chart.casting_number != before.casting_number ||
      chart.number_text != before.number_text || chart.overrides.hour_branch != before.overrides.hour_branch ||
      chart.life_palace_shift != before.life_palace_shift || chart.root != before.root)
    return ::testing::AssertionFailure() << "the output changed";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult unchanged(const NatalChart& chart, const NatalChart& before) {
  if (chart.overrides != before.overrides || chart.anchors != before.anchors ||
      chart.palace_sets != before.palace_sets || chart.masks != before.masks ||
      chart.omitted.size() != before.omitted.size() || chart.life_palace_shift != before.life_palace_shift ||
      chart.root != before.root)
    return ::testing::AssertionFailure() << "the output changed";
  return ::testing::AssertionSuccess();
}

// Runs a status-returning operation on a copy of `before` for every
// allocation it makes: -2 with the output untouched, until it succeeds.
template <typename Chart, typename Op>
void expect_out_of_memory_statuses(const Chart& before, Op op) {
  Chart out = before;
  int status = 0;
  fail_each_allocation([&] { status = op(&out); },
                       [&](long n) {
                         EXPECT_EQ(status, -2) << "allocation " << n;
                         EXPECT_TRUE(unchanged(out, before)) << "allocation " << n;
                       },
                       [&] { EXPECT_EQ(status, 0); });
}

class OutOfMemoryOperations : public ::testing::Test {
 protected:
  Tables t_;
  CastingChart cast_;
  NatalChart natal_;
  CastingChart sentinel_cast_;
  NatalChart sentinel_natal_;

  void SetUp() override {
    ASSERT_EQ(cast_from_input(ChartInput{3, 11, 6, 23, 2}, 0, 0, t_.tables, &cast_), 0);
    ASSERT_EQ(cast_from_number(7, 1, 1, t_.tables, &sentinel_cast_), 0);
    natal_ = testing::make_natal_chart(testing::gui_mao_facts(), t_.tables);
    sentinel_natal_ = testing::make_natal_chart(testing::ji_mao_facts(), t_.tables);
  }
};

TEST_F(OutOfMemoryOperations, Castings) {
  expect_out_of_memory_statuses(sentinel_cast_, [&](CastingChart* out) {
    return cast_from_input(ChartInput{3, 11, 6, 23, 2}, 0, 2, t_.tables, out);
  });
  expect_out_of_memory_statuses(sentinel_cast_, [&](CastingChart* out) {
    return cast_from_number_text("000000000000000000000000000000000042", 1, 0, t_.tables, out);
  });
  expect_out_of_memory_statuses(sentinel_cast_, [&](CastingChart* out) {
    std::uint32_t draw = 32269;
    return cast_random(
        0, 0, t_.tables, out,
        [](void* context, std::uint32_t* value) {
          *value = *static_cast<std::uint32_t*>(context);
          return 0;
        },
        &draw);
  });
}

TEST_F(OutOfMemoryOperations, CastingChartEdits) {
  CastingChart shifted;
  ASSERT_EQ(shift_casting_life_palace(cast_, 3, &shifted), 0);
  ZiweiOverrides hour;
  hour.hour_branch = 5;
  hour.update_bureau = 1;
  expect_out_of_memory_statuses(sentinel_cast_, [&](CastingChart* out) {
    return modify_casting_chart(shifted, hour, t_.tables, out);
  });
  expect_out_of_memory_statuses(sentinel_cast_, [&](CastingChart* out) {
    return shift_casting_life_palace(cast_, -1, out);
  });
  expect_out_of_memory_statuses(sentinel_cast_, [&](CastingChart* out) { return reset_casting_chart(shifted, out); });
}

TEST_F(OutOfMemoryOperations, NatalChartEdits) {
  ZiweiOverrides day;
  day.day = 15;
  expect_out_of_memory_statuses(sentinel_natal_, [&](NatalChart* out) {
    return modify_natal_chart(natal_, day, default_chart_options(), t_.tables, out);
  });
  expect_out_of_memory_statuses(sentinel_natal_, [&](NatalChart* out) {
    return shift_natal_life_palace(natal_, 5, out);
  });
  NatalChart derived;
  ASSERT_EQ(shift_natal_life_palace(natal_, 5, &derived), 0);
  expect_out_of_memory_statuses(sentinel_natal_, [&](NatalChart* out) { return reset_natal_chart(derived, out); });
}

TEST_F(OutOfMemoryOperations, ChartCore) {
  ChartCore before;
  ASSERT_EQ(build_casting_core(ChartInput{0, 0, 1, 1, 0}, 1, 0, t_.tables, &before, nullptr), 0);
  ChartCore out = before;
  int status = 0;
  fail_each_allocation(
      [&] { status = build_casting_core(ChartInput{3, 11, 6, 23, 2}, 0, 0, t_.tables, &out, nullptr); },
      [&](long n) {
        EXPECT_EQ(status, -2) << n;
        EXPECT_EQ(out.input, before.input) << n;
        EXPECT_EQ(out.positions, before.positions) << n;
        EXPECT_EQ(out.omitted.size(), before.omitted.size()) << n;
      },
      [&] {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.omitted.size(), 1u);
      });
}

// Over 256 stars, so that a flow layer's star sets live on the heap: the
// layer then allocates after it has taken its place at the end of the list.
ZiweiCompiledTables tables_with_heap_star_sets() {
  testing::TableBuilder b;
  b.add_natal_star_at("ziwei", 2);
  for (int i = 0; i < 256; ++i) b.add_flow_star_at("flow" + std::to_string(i), static_cast<std::uint8_t>(i % 12));
  return b.finish();
}

TEST(OutOfMemory, AppendFlowLayerKeepsTheLayerList) {
  const ZiweiCompiledTables tables = tables_with_heap_star_sets();
  LayeredChart chart;
  chart.natal = testing::make_natal_chart(testing::gui_mao_facts(), tables);
  const LimitHeader decade{kFlowDecade, 0, 2, 0};
  const LimitHeader year{kFlowYearly, 3, 9, 1};
  ASSERT_EQ(append_flow_layer(&chart, &decade, tables), 0);
  const FlowLayer held = chart.layers[0];
  int status = 0;
  fail_each_allocation([&] { status = append_flow_layer(&chart, &year, tables); },
                       [&](long n) {
                         EXPECT_EQ(status, -2) << n;
                         ASSERT_EQ(chart.layers.size(), 1u) << n;
                         EXPECT_EQ(chart.layers[0].level, held.level) << n;
                         EXPECT_EQ(chart.layers[0].flow_sets, held.flow_sets) << n;
                       },
                       [&] {
                         EXPECT_EQ(status, 0);
                         EXPECT_EQ(chart.layers.size(), 2u);
                       });
}

}  // namespace
}  // namespace quaven::ziwei
