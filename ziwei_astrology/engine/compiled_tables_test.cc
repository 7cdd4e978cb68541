/*
 * Exercises compiled-table validation, fingerprinting, registry matching, brightness lookup and
 * handle creation. Most tests build one consistent table set with TableBuilder. They copy it,
 * change a single field and check whether validate_compiled_tables accepts it for the expected
 * star count. The fingerprint tests start from a hand-filled value and show that every hashed
 * field changes the hash, and so does the seed, while the stored fingerprint does not. The last
 * tests check status codes and that a failed make_validated_tables leaves its output as it was.
 */
#include "ziwei_astrology/engine/compiled_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "ziwei_astrology/engine/testing/table_builder.h"

namespace quaven::ziwei {
namespace {

using namespace input_source;
using testing::TableBuilder;

// Sums the input values mod 12, so the result is always a legal cell in 0..11.
std::uint8_t mod12(const std::vector<std::uint8_t>& v) {
  unsigned sum = 0;
  for (std::uint8_t x : v) sum += x;
  return static_cast<std::uint8_t>(sum % 12);
}

// Stars 0..2 natal, 3 flow, 4 natal, 5 flow: the lists interleave by id.
TableBuilder sample_builder() {
  TableBuilder b;
  b.add_natal_star("ziwei", {kLunarDayIndex, kBureau}, mod12);
  b.add_natal_star("tianji", {kGender, kBureau}, mod12);
  b.add_natal_star_at("lucun", 4);
  b.add_flow_star("liu_lu", {kLunarYearStem}, mod12);
  b.add_natal_star("qingyang", {kSolarMonthStem}, mod12);
  b.add_flow_star("liu_yang", {kBureau, kLife}, mod12);
  // Stars 0, 1, 2 and 4 are all natal, so the transformation check of rule 11 holds for the
  // sample.
  b.set_sihua_all({0, 1, 2, 4});
  return b;
}

TEST(ValidateCompiledTables, SampleIsValid) {
  const TableBuilder b = sample_builder();
  const ZiweiCompiledTables t = b.finish();
  EXPECT_TRUE(validate_compiled_tables(t, 6));
  // Rule 1 compares star_count with the expected count, so the same tables fail for 5.
  EXPECT_FALSE(validate_compiled_tables(t, 5));
  EXPECT_FALSE(validate_compiled_tables(ZiweiCompiledTables(), 0));  // version and fingerprint 0
}

TEST(ValidateCompiledTables, EachRule) {
  using Change = std::function<void(ZiweiCompiledTables&)>;
  // 2^63, the first stride of the 64-axis case below.
  const std::uint64_t kBig = std::uint64_t{1} << 63;
  // Each case edits a copy of the sample and states whether validation with n = 6 should still
  // pass.
  struct Case {
    const char* what;
    Change change;
    bool valid;
  } cases[] = {
      {"unchanged", [](ZiweiCompiledTables&) {}, true},
      {"version 0", [](ZiweiCompiledTables& t) { t.table_version = 0; }, false},
      {"version 7", [](ZiweiCompiledTables& t) { t.table_version = 7; }, true},
      {"fingerprint 0", [](ZiweiCompiledTables& t) { t.fingerprint = 0; }, false},
      {"star count", [](ZiweiCompiledTables& t) { t.star_count = 5; }, false},
      {"natal count above n", [](ZiweiCompiledTables& t) { t.natal_count = 7; }, false},
      {"natal count vs list", [](ZiweiCompiledTables& t) { t.natal_count = 3; }, false},
      {"is_natal short", [](ZiweiCompiledTables& t) { t.is_natal.pop_back(); }, false},
      {"flow list short", [](ZiweiCompiledTables& t) { t.placements.flow.pop_back(); }, false},
      {"brightness short", [](ZiweiCompiledTables& t) { t.brightness.pop_back(); }, false},
      {"table star out of range", [](ZiweiCompiledTables& t) { t.placements.natal[2].star = 6; }, false},
      {"table star kNoStar", [](ZiweiCompiledTables& t) { t.placements.flow[0].star = kNoStar; }, false},
      {"flow star in natal list", [](ZiweiCompiledTables& t) { t.placements.natal[2].star = 3; }, false},
      {"natal star in flow list", [](ZiweiCompiledTables& t) { t.placements.flow[1].star = 4; }, false},
      {"scope byte flipped", [](ZiweiCompiledTables& t) { t.is_natal[4] = 0; }, false},
      {"any non-zero scope byte is natal", [](ZiweiCompiledTables& t) { t.is_natal[4] = 0x80; }, true},
      // Each refused by one rule alone: every other count and list still agrees.
      {"natal star without a table", [](ZiweiCompiledTables& t) { t.placements.natal.pop_back(); }, false},
      {"flow table of a star flagged natal", [](ZiweiCompiledTables& t) { t.is_natal[5] = 1; }, false},
      {"natal table of a star flagged flow",
       [](ZiweiCompiledTables& t) {
         // natal_count is never compared with the flags, so rules 1 to 7 still pass and rule 8
         // refuses star 2's natal table.
         t.is_natal[2] = 0;
         for (SihuaStars& stars : t.sihua) stars[kSihuaKe] = 0;  // no transformation of star 2 left
       },
       false},
      // Star counts add up, but star 2 has two tables and star 4 none.
      {"duplicate natal table", [](ZiweiCompiledTables& t) { t.placements.natal[3] = t.placements.natal[2]; }, false},
      {"duplicate flow table",
       [](ZiweiCompiledTables& t) {
         // Star 5 is already flagged flow, so only the second table for star 3 is wrong; the
         // seen-bitset of rule 8 catches it.
         t.is_natal[5] = 0;
         t.placements.flow[1] = t.placements.flow[0];
       },
       false},
      {"lists out of id order", [](ZiweiCompiledTables& t) { std::swap(t.placements.natal[0], t.placements.natal[1]); },
       true},
      {"strides longer", [](ZiweiCompiledTables& t) { t.placements.natal[2].strides.push_back(1); }, false},
      {"last stride 2", [](ZiweiCompiledTables& t) { t.placements.natal[1].strides[1] = 2; }, false},
      {"first stride one more", [](ZiweiCompiledTables& t) { t.placements.natal[1].strides[0] = 6; }, false},
      {"first stride one less", [](ZiweiCompiledTables& t) { t.placements.natal[1].strides[0] = 4; }, false},
      {"cells one short", [](ZiweiCompiledTables& t) { t.placements.natal[0].positions.pop_back(); }, false},
      {"cells one extra", [](ZiweiCompiledTables& t) { t.placements.natal[0].positions.push_back(0); }, false},
      {"cell 12", [](ZiweiCompiledTables& t) { t.placements.flow[1].positions[59] = 12; }, false},
      {"code 30",
       [](ZiweiCompiledTables& t) {
         // Rebuilt as a one-axis gender table with two cells, so once its code is replaced nothing
         // but the code is wrong.
         t.placements.natal[2] = testing::make_placement_table(2, {kGender}, {1, 1});
         t.placements.natal[2].inputs[0] = 30;
       },
       false},
      // 64 axes of radix 2 need 2^64 cells: a wrapped product would be 0 and
      // match an empty cell list.
      {"cell count beyond 64 bits",
       [kBig](ZiweiCompiledTables& t) {
         // Strides run from 2^63 down to 1, each the product of the radix-2 axes after it. Every
         // stride check passes until the product, already 2^63, is doubled and the overflow check
         // refuses.
         PlacementTable& p = t.placements.natal[2];
         p.inputs.assign(64, kGender);
         p.strides.resize(64);
         for (int i = 0; i < 64; ++i) p.strides[i] = kBig >> i;
         p.positions.clear();
       },
       false},
      {"solar.month_stem in a flow table",
       [](ZiweiCompiledTables& t) {
         t.placements.flow[0].inputs[0] = kSolarMonthStem;  // same radix, shape still right
       },
       false},
      {"brightness 6 and -1", [](ZiweiCompiledTables& t) { t.brightness[3] = {6, -1, 0, 6, -1, 0, 1, 2, 3, 4, 5, 6}; },
       true},
      {"brightness 7", [](ZiweiCompiledTables& t) { t.brightness[3][11] = 7; }, false},
      {"brightness -2", [](ZiweiCompiledTables& t) { t.brightness[0][0] = -2; }, false},
      {"sihua kNoStar", [](ZiweiCompiledTables& t) { t.sihua[9][3] = kNoStar; }, false},
      {"sihua flow star", [](ZiweiCompiledTables& t) { t.sihua[0][1] = 5; }, false},
      {"sihua star count", [](ZiweiCompiledTables& t) { t.sihua[5][0] = 6; }, false},
      {"no masters, ids unchecked",
       [](ZiweiCompiledTables& t) {
         // has_masters stays 0, so validation returns at rule 12 and never reads these ids or
         // sources.
         t.masters.life.fill(kNoStar);
         t.masters.life_source = 4;
         t.masters.body_source = 200;
       },
       true},
  };
  // Copied fresh for each case, so each edit starts from the same valid tables.
  const ZiweiCompiledTables base = sample_builder().finish();
  // These sizes make indexes such as natal[3] and flow[1] in the cases name real tables.
  ASSERT_EQ(base.placements.natal.size(), 4u);
  ASSERT_EQ(base.placements.flow.size(), 2u);
  for (const Case& c : cases) {
    ZiweiCompiledTables t = base;
    c.change(t);
    // "version 7" passes because rule 1 only needs a non-zero version. "lists out of id order"
    // passes because rule 8 checks one table per star, not their order.
    EXPECT_EQ(validate_compiled_tables(t, 6), c.valid) << c.what;
  }
}

// The cell and brightness checks read several bytes at a time: a bad value
// must be caught in every lane and in the tail, and every good value kept.
TEST(ValidateCompiledTables, EveryCellAndBrightnessByteIsChecked) {
  TableBuilder b;
  b.add_natal_star("ziwei", {kLunarDayIndex}, mod12);  // 30 cells: three words and a tail
  b.add_natal_star("tianji", {kBureau}, mod12);
  b.add_natal_star_at("lucun", 4);
  const ZiweiCompiledTables good = b.finish();
  // Three stars here. The loops below try every cell of every table and every byte of every
  // brightness slot.
  ASSERT_TRUE(validate_compiled_tables(good, 3));

  for (std::size_t star = 0; star < 3; ++star) {
    const std::size_t cells = good.placements.natal[star].positions.size();
    for (std::size_t i = 0; i < cells; ++i) {
      // 0 and 11 are the ends of the legal range and must be kept.
      for (std::uint8_t cell : {0, 11}) {
        ZiweiCompiledTables t = good;
        t.placements.natal[star].positions[i] = cell;
        EXPECT_TRUE(validate_compiled_tables(t, 3)) << star << " " << i << " " << int(cell);
      }
      // 12 is just past the range. 128 and 255 would look negative to a signed comparison, and 139
      // carries the legal 11 in its low seven bits.
      for (std::uint8_t cell : {12, 127, 128, 139, 255}) {
        ZiweiCompiledTables t = good;
        t.placements.natal[star].positions[i] = cell;
        EXPECT_FALSE(validate_compiled_tables(t, 3)) << star << " " << i << " " << int(cell);
      }
    }
  }
  for (std::size_t star = 0; star < 3; ++star) {
    for (std::size_t branch = 0; branch < 12; ++branch) {
      // Tries all 256 byte values; only -1 through 6 may pass rule 10.
      for (int value = -128; value <= 127; ++value) {
        ZiweiCompiledTables t = good;
        t.brightness[star][branch] = static_cast<std::int8_t>(value);
        EXPECT_EQ(validate_compiled_tables(t, 3), value >= -1 && value <= 6) << star << " " << branch << " " << value;
      }
    }
  }
}

// Every axis of a table is checked whatever the table's number of axes.
TEST(ValidateCompiledTables, EveryAxisIsCheckedAtEachAxisCount) {
  // Prefixes of this list give tables of 0 to 5 axes; gender appears twice, and a repeated code is
  // not refused.
  const std::vector<RuleInputSource> axes = {kBureau, kGender, kLunarYearStem, kGender, kLife};
  for (std::size_t count = 0; count <= axes.size(); ++count) {
    const std::vector<RuleInputSource> inputs(axes.begin(), axes.begin() + count);
    TableBuilder b;
    b.add_natal_star("natal", inputs, mod12);
    b.add_flow_star("flow", inputs, mod12);
    const ZiweiCompiledTables good = b.finish();
    // The same codes are used in both lists, and every one passes rule 9, so both tables start
    // valid.
    ASSERT_TRUE(validate_compiled_tables(good, 2)) << count;
    for (std::size_t list = 0; list < 2; ++list) {
      // Returns a reference into the copy, so one set of edits covers the natal list (0) and the
      // flow list (1).
      auto table = [list](ZiweiCompiledTables& t) -> PlacementTable& {
        return list == 0 ? t.placements.natal[0] : t.placements.flow[0];
      };
      for (std::size_t axis = 0; axis < count; ++axis) {
        ZiweiCompiledTables stride = good;
        // A stride off by one breaks the row-major rule for that axis.
        table(stride).strides[axis] += 1;
        EXPECT_FALSE(validate_compiled_tables(stride, 2)) << count << " " << list << " " << axis;
        ZiweiCompiledTables code30 = good;
        table(code30).inputs[axis] = 30;
        EXPECT_FALSE(validate_compiled_tables(code30, 2)) << count << " " << list << " " << axis;
        // Same radix as the life branch, but a flow layer has no month.
        ZiweiCompiledTables month = good;
        table(month).inputs[axis] = kLunarMonthIndex;
        // Tried only where the axis was kLife, so the shape stays right and the outcome depends on
        // the list alone.
        if (axes[axis] == kLife) {
          EXPECT_EQ(validate_compiled_tables(month, 2), list == 0) << count << " " << list << " " << axis;
        }
      }
      ZiweiCompiledTables extra = good;
      // The new last axis gets stride 1, which is right for it, but the shape no longer holds.
      // With no other axes the one cell no longer matches gender's two; otherwise the earlier
      // strides are now too small.
      table(extra).inputs.push_back(kGender);
      table(extra).strides.insert(table(extra).strides.end(), 1);
      EXPECT_FALSE(validate_compiled_tables(extra, 2)) << count << " " << list;
    }
  }
}

TEST(ValidateCompiledTables, NatalTablesMayReadAnyCode) {
  TableBuilder b;
  // Rule 9 limits flow tables only, so the solar month stem and lunar month, refused in flow
  // tables above, pass here.
  b.add_natal_star("a", {kSolarMonthStem, kLunarMonthIndex, kSolarDayIndex}, mod12);
  EXPECT_TRUE(validate_compiled_tables(b.finish(), 1));
}

TEST(ValidateCompiledTables, LunarDayIndexShape) {
  TableBuilder b;
  b.add_natal_star("a", {kLunarDayIndex}, mod12);
  const ZiweiCompiledTables t = b.finish();
  // One axis of radix 30: stride 1 and 30 cells, so a stride of 2 and a 29-cell list must both
  // fail.
  ASSERT_EQ(t.placements.natal[0].strides, (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(t.placements.natal[0].positions.size(), 30u);
  ZiweiCompiledTables stride2 = t;
  stride2.placements.natal[0].strides[0] = 2;
  EXPECT_FALSE(validate_compiled_tables(stride2, 1));
  ZiweiCompiledTables cells29 = t;
  cells29.placements.natal[0].positions.pop_back();
  EXPECT_FALSE(validate_compiled_tables(cells29, 1));
}

TEST(ValidateCompiledTables, Masters) {
  TableBuilder b = sample_builder();
  std::array<StarId, 12> life, body;
  life.fill(0);
  body.fill(4);
  // Life masters are all star 0 and body masters all star 4, both natal; sources 2 and 3 are the
  // highest allowed.
  b.set_masters(life, body, kMasterByLunarYearBranch, kMasterBySolarYearBranch);
  const ZiweiCompiledTables base = b.finish();
  using Change = std::function<void(MasterTable&)>;
  struct Case {
    const char* what;
    Change change;
    bool valid;
  } cases[] = {
      {"as built", [](MasterTable&) {}, true},
      {"life kNoStar", [](MasterTable& m) { m.life[7] = kNoStar; }, false},
      {"body kNoStar", [](MasterTable& m) { m.body[11] = kNoStar; }, false},
      {"body flow star", [](MasterTable& m) { m.body[0] = 3; }, false},
      {"life source 4", [](MasterTable& m) { m.life_source = 4; }, false},
      {"body source 4", [](MasterTable& m) { m.body_source = 4; }, false},
      {"sources 0 and 1", [](MasterTable& m) { m.life_source = 0; m.body_source = 1; }, true},
      {"has_masters 2 counts as set", [](MasterTable& m) { m.has_masters = 2; m.life[0] = kNoStar; }, false},
  };
  // Rule 12 skips the master checks only when has_masters is 0. Any other value, such as 2, turns
  // them on, so the kNoStar in that case fails.
  for (const Case& c : cases) {
    ZiweiCompiledTables t = base;
    c.change(t.masters);
    EXPECT_EQ(validate_compiled_tables(t, 6), c.valid) << c.what;
  }
}

TEST(ValidateCompiledTables, StarCountLimit) {
  TableBuilder b;
  // Ids 0..65533, exactly kMaxCompiledStars of them, each at a fixed position i mod 12.
  for (int i = 0; i < 65534; ++i) b.add_natal_star_at("s" + std::to_string(i), static_cast<std::uint8_t>(i % 12));
  ZiweiCompiledTables t = b.finish();
  EXPECT_TRUE(validate_compiled_tables(t, 65534));

  // One more star, consistent everywhere else, is beyond what tables accept.
  t.star_count = 65535;
  // natal_count, the scope flags, the natal list and brightness all grow with star_count. So rules
  // 1 to 5 pass and rule 6 alone refuses 65535.
  t.natal_count = 65535;
  t.is_natal.push_back(1);
  // A table with no axes needs exactly one cell.
  t.placements.natal.push_back(testing::make_placement_table(65534, {}, std::vector<std::uint8_t>{0}));
  t.brightness.push_back(t.brightness.back());
  EXPECT_FALSE(validate_compiled_tables(t, 65535));
}

// A hand-filled value with multi-byte numbers wherever the stream has them,
// so a wrong byte order, width or field order changes the result.
ZiweiCompiledTables fingerprint_sample() {
  ZiweiCompiledTables t;
  // Distinct bytes in each position, so writing them in another order or width changes the hash.
  t.table_version = 0x01020304;
  t.star_count = 2;
  t.natal_count = 1;
  t.is_natal = {1, 0};
  PlacementTable natal;
  natal.star = 0;
  natal.inputs = {kLunarMonthIndex, kLunarDayIndex, kSolarDayIndex};
  // Radices 12, 30 and 33 give strides 30 * 33 = 990, 33 and 1, and 12 * 30 * 33 = 11880 cells
  // below.
  natal.strides = {990, 33, 1};
  for (int i = 0; i < 11880; ++i) natal.positions.push_back(static_cast<std::uint8_t>((i * 7) % 12));
  PlacementTable flow;
  // The star id and several transformation ids reach past star_count, so these tables would not
  // validate; the fingerprint hashes them all the same.
  flow.star = 0x0203;
  flow.positions = {7};
  t.placements.natal = {natal};
  t.placements.flow = {flow};
  t.brightness = {{0, 1, 2, 3, 4, 5, 6, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
  for (int stem = 0; stem < 10; ++stem)
    for (int k = 0; k < 4; ++k) t.sihua[stem][k] = static_cast<StarId>(stem * 4 + k);
  // Large ids put non-zero high bytes into the stream.
  t.sihua[9] = {0xFFFF, 0x1234, 0, 1};
  t.masters.has_masters = 1;
  t.masters.life_source = 2;
  t.masters.body_source = 3;
  for (int b = 0; b < 12; ++b) {
    t.masters.life[b] = static_cast<StarId>(b);
    // Body ids 0x100 + b also differ from the life ids in their high byte.
    t.masters.body[b] = static_cast<StarId>(0x100 + b);
  }
  return t;
}

TEST(CompiledTablesFingerprint, KnownValue) {
  // Computed independently from the little-endian byte stream.
  EXPECT_EQ(compiled_tables_fingerprint(fingerprint_sample(), 0x0123456789ABCDEFULL), 0x16a1d0bc34f40381ULL);
}

TEST(CompiledTablesFingerprint, EveryFieldButTheStoredFingerprintCounts) {
  using Change = std::function<void(ZiweiCompiledTables&)>;
  struct Case {
    const char* what;
    Change change;
  } cases[] = {
      {"version", [](ZiweiCompiledTables& t) { t.table_version = 0x01020305; }},
      {"version high byte", [](ZiweiCompiledTables& t) { t.table_version ^= 0x80000000u; }},
      {"star count", [](ZiweiCompiledTables& t) { t.star_count = 3; }},
      {"natal count", [](ZiweiCompiledTables& t) { t.natal_count = 2; }},
      {"scope byte", [](ZiweiCompiledTables& t) { t.is_natal[1] = 2; }},
      {"table star", [](ZiweiCompiledTables& t) { t.placements.flow[0].star = 0x0302; }},
      {"input code", [](ZiweiCompiledTables& t) { t.placements.natal[0].inputs[2] = kLunarDayIndex; }},
      {"stride high byte", [](ZiweiCompiledTables& t) { t.placements.natal[0].strides[0] |= std::uint64_t{1} << 56; }},
      {"cell", [](ZiweiCompiledTables& t) { t.placements.natal[0].positions[11879] ^= 1; }},
      {"move a table between lists",
       [](ZiweiCompiledTables& t) {
         // Moving a table changes both list lengths, which are hashed before each list, so the
         // hash changes even though the same table is hashed.
         t.placements.natal.push_back(t.placements.flow[0]);
         t.placements.flow.clear();
       }},
      {"scope bytes swapped", [](ZiweiCompiledTables& t) { std::swap(t.is_natal[0], t.is_natal[1]); }},
      {"brightness", [](ZiweiCompiledTables& t) { t.brightness[1][11] = 6; }},
      {"brightness rows swapped", [](ZiweiCompiledTables& t) { std::swap(t.brightness[0], t.brightness[1]); }},
      {"sihua slot order", [](ZiweiCompiledTables& t) { std::swap(t.sihua[9][0], t.sihua[9][1]); }},
      {"sihua high byte", [](ZiweiCompiledTables& t) { t.sihua[9][1] = 0x1334; }},
      {"has masters", [](ZiweiCompiledTables& t) { t.masters.has_masters = 0; }},
      {"life source", [](ZiweiCompiledTables& t) { t.masters.life_source = 3; }},
      {"sources swapped", [](ZiweiCompiledTables& t) { std::swap(t.masters.life_source, t.masters.body_source); }},
      {"life and body of a branch", [](ZiweiCompiledTables& t) { std::swap(t.masters.life[5], t.masters.body[5]); }},
  };
  const ZiweiCompiledTables base = fingerprint_sample();
  // Each case edits one field of a copy and must move the hash away from this reference, seeded
  // with 42.
  const std::uint64_t reference = compiled_tables_fingerprint(base, 42);
  for (const Case& c : cases) {
    ZiweiCompiledTables t = base;
    c.change(t);
    EXPECT_NE(compiled_tables_fingerprint(t, 42), reference) << c.what;
  }
  // The registry fingerprint seeds the hash, so a different seed alone changes it.
  EXPECT_NE(compiled_tables_fingerprint(base, 43), reference);

  ZiweiCompiledTables two = base;
  two.placements.natal.push_back(two.placements.flow[0]);
  ZiweiCompiledTables swapped = two;
  std::swap(swapped.placements.natal[0], swapped.placements.natal[1]);
  // Tables are hashed in list order without sorting, so swapping two natal tables changes the
  // hash.
  EXPECT_NE(compiled_tables_fingerprint(two, 42), compiled_tables_fingerprint(swapped, 42));

  ZiweiCompiledTables stamped = base;
  stamped.fingerprint = 0xDEADBEEF;
  // The stored fingerprint is left out of the stream, so setting it does not change the value it
  // is compared with.
  EXPECT_EQ(compiled_tables_fingerprint(stamped, 42), reference);
}

TEST(TablesMatchRegistry, FingerprintAndSizeMustMatch) {
  const TableBuilder b = sample_builder();
  const ZiweiCompiledTables t = b.finish();
  EXPECT_TRUE(tables_match_registry(t, b.registry()));

  // Same keys, but one scope or the order differs.
  StarRegistry other;
  for (const StarEntry& e : b.registry().entries()) other.add_star(e.key, e.category, e.is_natal);
  // A registry rebuilt entry by entry in the same order gives the same fingerprint, so the tables
  // still match.
  EXPECT_TRUE(tables_match_registry(t, other));
  other.set_category(1, kCategoryBad);
  // A changed category alone changes the registry fingerprint, and the match fails.
  EXPECT_FALSE(tables_match_registry(t, other));

  StarRegistry bigger = b.registry();
  bigger.add_star("extra", kCategoryOther, true);
  // One more star changes both the seed fingerprint and the size that validation expects.
  EXPECT_FALSE(tables_match_registry(t, bigger));

  ZiweiCompiledTables unstamped = t;
  unstamped.fingerprint = 0;
  // A stored fingerprint of 0 never matches.
  EXPECT_FALSE(tables_match_registry(unstamped, b.registry()));

  ZiweiCompiledTables edited = t;
  edited.brightness[0][0] = 3;
  // A legal brightness edit keeps the tables valid but leaves the stored fingerprint stale;
  // restamping restores the match.
  EXPECT_FALSE(tables_match_registry(edited, b.registry()));
  testing::stamp_fingerprint(edited, b.registry());
  EXPECT_TRUE(tables_match_registry(edited, b.registry()));

  // Fingerprint right, but the tables don't validate.
  ZiweiCompiledTables broken = t;
  broken.brightness[0][0] = 9;
  testing::stamp_fingerprint(broken, b.registry());
  // The fingerprint check passes, so validation refuses because brightness 9 is out of range.
  EXPECT_FALSE(tables_match_registry(broken, b.registry()));
}

TEST(BrightnessAt, StatusesAndValues) {
  TableBuilder b = sample_builder();
  b.set_brightness(2, {0, 1, 2, 3, 4, 5, 6, -1, 0, 0, 0, 0});
  ZiweiCompiledTables t = b.finish();
  // Brightness 7 is out of range, so reading this slot gives -3 and no value.
  t.brightness[4][3] = 7;  // corrupt
  struct Case {
    StarId star;
    std::uint8_t branch;
    int status;
    int value;  // the output, 99 when untouched
  } cases[] = {
      {2, 0, 0, 0},  {2, 6, 0, 6},  {2, 7, 0, -1}, {0, 11, 0, -1},
      {2, 12, -1, 99}, {6, 0, -1, 99}, {kNoStar, 0, -1, 99}, {4, 3, -3, 99}, {4, 2, 0, -1},
  };
  // Star 6 is one past the six rows. Every failing case must leave the 99 in place, and the
  // corrupt byte at star 4 branch 3 does not affect its neighbour at branch 2.
  for (const Case& c : cases) {
    std::int8_t out = 99;
    EXPECT_EQ(brightness_at(t, c.star, c.branch, &out), c.status) << c.star << " " << int(c.branch);
    EXPECT_EQ(out, c.value) << c.star << " " << int(c.branch);
  }
  // A null out is refused with -1 before anything is read.
  EXPECT_EQ(brightness_at(t, 2, 0, nullptr), -1);
}

TEST(MakeValidatedTables, OnlyValidTablesMakeAHandle) {
  const TableBuilder b = sample_builder();
  auto good = std::make_shared<const ZiweiCompiledTables>(b.finish());

  ValidatedTables handle;
  // A default-built handle is empty and tests false.
  EXPECT_FALSE(handle);
  ASSERT_EQ(make_validated_tables(good, &handle), 0);
  ASSERT_TRUE(handle);
  EXPECT_EQ(&handle.tables(), good.get());  // shared, not copied
  EXPECT_EQ(handle.shared(), good);

  ZiweiCompiledTables broken_tables = b.finish();
  broken_tables.brightness[0][0] = 9;
  auto broken = std::make_shared<const ZiweiCompiledTables>(broken_tables);
  // Starts from a full handle so the test can see that failures leave it unchanged.
  ValidatedTables kept = handle;
  // Tables that fail validation give -1.
  EXPECT_EQ(make_validated_tables(broken, &kept), -1);
  EXPECT_EQ(kept.shared(), good);  // untouched on failure
  EXPECT_EQ(make_validated_tables(nullptr, &kept), -1);
  EXPECT_EQ(kept.shared(), good);
  // A null output pointer is refused too.
  EXPECT_EQ(make_validated_tables(good, nullptr), -1);
}

}  // namespace
}  // namespace quaven::ziwei
