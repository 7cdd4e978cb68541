/*
 * Exercises ZiweiDataCatalog and ZiweiContext against a small profile written into a temporary
 * folder, and against the traditional profile. A catalog holds one shared snapshot, and contexts
 * built from it compile a selection into tables while keeping that snapshot alive through shared
 * pointers. The tests therefore check sharing by comparing pointers and owner counts. They check
 * reloads through the global generation counter, and placement results through the star positions
 * of one fixed natal chart.
 */
#include "ziwei_astrology/rules/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/catalog_test_profile.h"
#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

using testing::TempFolder;

// The branch of each star in the bing chen chart; fails the test when the
// engine refuses the tables.
std::vector<std::uint8_t> positions_with(const ZiweiCompiledTables& tables) {
  // Starts at -99, not 0, so a call that never sets the status still fails the check below.
  int status = -99;
  const NatalChart chart = testing::natal_chart_for(tables, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::uint8_t> positions;
  // Positions come back in registry order, one per star, so index 2 is lucun in both the positions
  // and the registry.
  EXPECT_EQ(star_positions(chart, &positions), 0);
  return positions;
}

// Turns any std::exception into its what() text and a normal return into "no error", so a test can
// compare whole messages and a missing throw shows as a readable mismatch.
std::string error_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

class DataCatalogTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Initialised after folder_ by declaration order, so the folder exists before the profile is
  // written into it; the returned path is the manifest, which the failed-reload test deletes.
  const std::string profile_ = testing::write_small_profile(folder_);
};

TEST_F(DataCatalogTest, HoldsTheLoadedSnapshotAndBuildsDefaultContexts) {
  // Read before loading: the load takes the counter's current value, so the catalog's generation
  // should equal this read.
  const std::uint64_t counter_before = detail::catalog_generation_counter.load();
  const ZiweiDataCatalog catalog(profile_);
  EXPECT_EQ(catalog.profile_path(), profile_);
  ASSERT_NE(catalog.snapshot(), nullptr);
  EXPECT_EQ(catalog.generation(), counter_before);
  EXPECT_EQ(catalog.generation(), catalog.snapshot()->generation);

  const ZiweiContext context = catalog.create_context();
  EXPECT_TRUE(context.valid());
  // No modules: the context shares the catalog's own snapshot.
  EXPECT_EQ(context.snapshot(), catalog.snapshot());
  EXPECT_EQ(&context.star_registry(), &catalog.snapshot()->star_registry);
  EXPECT_EQ(context.generation(), catalog.generation());
  // Seventeen registered stars but sixteen natal ones; the seventeenth is a flow star, which is
  // why its natal position is kNoPosition.
  EXPECT_EQ(context.star_registry().size(), 17u);
  EXPECT_EQ(context.compiled_tables().natal_count, 16u);
  EXPECT_EQ(context.selection().placement.at("lucun"), "option1");
  EXPECT_EQ(context.selection().longevity, "option1");
  EXPECT_EQ(context.selection().masters, "option1");

  const std::vector<std::uint8_t> positions = positions_with(context.compiled_tables());
  ASSERT_EQ(positions.size(), 17u);
  EXPECT_EQ(positions[0], 3);   // ziwei
  EXPECT_EQ(positions[1], 1);   // tianfu
  EXPECT_EQ(positions[2], 5);   // lucun of bing
  EXPECT_EQ(positions[3], 6);   // qingyang
  EXPECT_EQ(positions[4], 4);   // changsheng at the life palace
  EXPECT_EQ(positions[16], kNoPosition);  // flow star
}

TEST_F(DataCatalogTest, ContextsCompileTheirSelection) {
  const ZiweiDataCatalog catalog(profile_);
  ZiweiSelection selection;
  // Only lucun's placement and jia's sihua are set; the context fills every other entry from the
  // catalog defaults, as the ziwei and yi checks show.
  selection.placement["lucun"] = "zhongzhou";
  selection.sihua["jia"] = "alt";
  const ZiweiContext context = catalog.create_context(selection);
  ASSERT_TRUE(context.valid());
  EXPECT_EQ(context.selection().placement.at("lucun"), "zhongzhou");
  EXPECT_EQ(context.selection().placement.at("ziwei"), "option1");
  EXPECT_EQ(context.selection().sihua.at("jia"), "alt");
  EXPECT_EQ(context.selection().sihua.at("yi"), "option1");
  // Row 0 is jia, the first stem, now taken from its alt variant.
  EXPECT_EQ(context.compiled_tables().sihua[0], (SihuaStars{3, 2, 0, 1}));
  // The zhongzhou variant moves lucun from branch 5 to branch 1.
  EXPECT_EQ(positions_with(context.compiled_tables())[2], 1);

  // Contexts of other selections are independent of each other.
  EXPECT_EQ(positions_with(catalog.create_context().compiled_tables())[2], 5);
}

TEST_F(DataCatalogTest, ContextKeepsItsSnapshotAcrossReloads) {
  ZiweiDataCatalog catalog(profile_);
  const std::uint64_t first = catalog.generation();
  const ZiweiContext before = catalog.create_context();
  const auto old_snapshot = catalog.snapshot();
  // Kept to show that the reload leaves the old context's tables untouched.
  const std::uint64_t old_fingerprint = before.compiled_tables().fingerprint;

  // The reloaded profile places lucun differently by default.
  folder_.write("main.toml", testing::small_profile_files().at("main.toml") +
                                 "[placement]\nlucun = \"zhongzhou\"\n");
  // The reload takes a fresh generation and swaps in a new snapshot; contexts already made keep
  // the old one through their own shared pointers.
  catalog.reload();
  EXPECT_GT(catalog.generation(), first);
  EXPECT_NE(catalog.snapshot(), old_snapshot);

  EXPECT_EQ(before.snapshot(), old_snapshot);
  EXPECT_EQ(before.generation(), first);
  EXPECT_TRUE(before.valid());
  EXPECT_EQ(before.compiled_tables().fingerprint, old_fingerprint);
  // Still 5: the old context compiled the old default.
  EXPECT_EQ(positions_with(before.compiled_tables())[2], 5);

  const ZiweiContext after = catalog.create_context();
  EXPECT_EQ(after.generation(), catalog.generation());
  // The new default, zhongzhou, puts lucun at branch 1.
  EXPECT_EQ(positions_with(after.compiled_tables())[2], 1);
}

TEST_F(DataCatalogTest, FailedReloadKeepsTheOldSnapshot) {
  ZiweiDataCatalog catalog(profile_);
  const std::uint64_t first = catalog.generation();
  const auto snapshot = catalog.snapshot();
  const std::string stars = testing::small_profile_files().at("stars.toml");

  // A bad star category fails after the load took a number.
  std::string bad_stars = stars;
  // Swaps the first quoted "lucky" (seven characters, quotes included) for an unknown category; in
  // the small profile that one belongs to natal_stars[2], as the expected message shows.
  bad_stars.replace(bad_stars.find("\"lucky\""), 7, "\"shiny\"");
  folder_.write("stars.toml", bad_stars);
  // Read after the file is written but before the reload, so the check below counts only the
  // numbers this reload takes.
  const std::uint64_t counter_before = detail::catalog_generation_counter.load();
  EXPECT_EQ(error_of([&] { catalog.reload(); }),
            folder_.path() + "/stars.toml: natal_stars[2].category: unknown category 'shiny'");
  // Exactly one number was used: the category check runs after the load took its generation, and
  // the failure leaves the catalog as it was.
  EXPECT_EQ(detail::catalog_generation_counter.load(), counter_before + 1);
  EXPECT_EQ(catalog.generation(), first);
  EXPECT_EQ(catalog.snapshot(), snapshot);

  // A missing manifest fails before any number is taken.
  std::filesystem::remove(profile_);
  // A missing manifest throws before the counter is touched, so the counter still reads
  // counter_before + 1.
  EXPECT_THROW(catalog.reload(), RuleFileNotFoundError);
  EXPECT_EQ(detail::catalog_generation_counter.load(), counter_before + 1);
  EXPECT_EQ(catalog.snapshot(), snapshot);
  EXPECT_TRUE(catalog.create_context().valid());

  testing::write_small_profile(folder_);
  catalog.reload();
  // The failed load got counter_before and the missing manifest took none, so this successful load
  // gets counter_before + 1.
  EXPECT_EQ(catalog.generation(), counter_before + 1);
}

TEST_F(DataCatalogTest, RefusedSelectionLeavesTheCatalogAsItWas) {
  const ZiweiDataCatalog catalog(profile_);
  const auto snapshot = catalog.snapshot();
  const std::uint64_t generation = catalog.generation();
  // Owner count before the cases; a refused selection must leave no extra reference behind.
  const long owners = snapshot.use_count();

  struct Case {
    const char* name;
    ZiweiSelection selection;
    std::string message;
  };
  std::vector<Case> cases(4);
  // Messages start with the manifest path and then name where the bad choice sits: the override
  // map for unknown keys, the catalog table for missing options.
  cases[0] = {"unknown star", {}, profile_ + ": overrides.placement.nosuch: unknown star key"};
  cases[0].selection.placement["nosuch"] = "option1";
  cases[1] = {"missing option", {}, profile_ + ": placement.lucun: missing selected option 'beipai'"};
  cases[1].selection.placement["lucun"] = "beipai";
  // The default applies to every stem; jia has an alt variant but yi does not, so yi is the stem
  // the error names.
  cases[2] = {"missing sihua", {}, profile_ + ": sihua.yi: missing selected option 'alt'"};
  cases[2].selection.sihua_default = "alt";
  cases[3] = {"missing masters", {}, profile_ + ": masters: missing selected option 'zhongzhou'"};
  cases[3].selection.masters = "zhongzhou";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { catalog.create_context(c.selection); }), c.message);
    EXPECT_EQ(catalog.snapshot(), snapshot);
    EXPECT_EQ(catalog.generation(), generation);
    EXPECT_EQ(snapshot.use_count(), owners);
  }
}

TEST(DataCatalog, ConstructorPropagatesLoaderErrors) {
  TempFolder folder;
  const std::string missing = folder.path() + "/none.toml";
  EXPECT_THROW(ZiweiDataCatalog{missing}, RuleFileNotFoundError);
  EXPECT_EQ(error_of([&] { ZiweiDataCatalog{missing}; }), "TOML file not found '" + missing + "'");
  // The free compile_profile reports the same not-found error as the catalog.
  EXPECT_THROW(compile_profile(missing), RuleFileNotFoundError);
}

TEST_F(DataCatalogTest, CopiesAndMovesShareTheSnapshot) {
  ZiweiDataCatalog original(profile_);
  const auto snapshot = original.snapshot();

  const ZiweiDataCatalog copy(original);
  EXPECT_EQ(copy.profile_path(), profile_);
  EXPECT_EQ(copy.snapshot(), snapshot);

  ZiweiDataCatalog moved(std::move(original));
  EXPECT_EQ(moved.profile_path(), profile_);
  EXPECT_EQ(moved.snapshot(), snapshot);
  // The source keeps its snapshot and still builds contexts.
  EXPECT_EQ(original.snapshot(), snapshot);  // NOLINT(bugprone-use-after-move)
  // The move takes the path string and leaves the source's empty, while both keep the snapshot.
  EXPECT_TRUE(original.profile_path().empty());
  EXPECT_TRUE(original.create_context().valid());

  // Reloading one catalog leaves the others on the old snapshot.
  moved.reload();
  EXPECT_NE(moved.snapshot(), snapshot);
  EXPECT_EQ(copy.snapshot(), snapshot);
}

TEST_F(DataCatalogTest, ContextOutlivesItsCatalog) {
  // Default-constructed and assigned only inside the block, so everything it uses must survive the
  // catalog's destruction.
  ZiweiContext context;
  {
    const ZiweiDataCatalog catalog(profile_);
    context = catalog.create_context();
  }
  ASSERT_TRUE(context.valid());
  EXPECT_EQ(context.star_registry().entry_at(2).key, "lucun");

  const ZiweiContext copy = context;
  EXPECT_EQ(copy.snapshot(), context.snapshot());
  EXPECT_EQ(&copy.star_registry(), &context.star_registry());
  EXPECT_EQ(copy.compiled_tables().fingerprint, context.compiled_tables().fingerprint);
  // The snapshot and its registry alias share one owner count.
  EXPECT_EQ(context.snapshot().use_count(), 4);  // two contexts, two pointers each

  ZiweiContext moved = std::move(context);
  EXPECT_TRUE(moved.valid());
  // A moved-from context reports not valid.
  EXPECT_FALSE(context.valid());  // NOLINT(bugprone-use-after-move)
}

// Copies of a context, as every chart holds one, share its tables,
// registry and selection rather than copying them; the handle is the same
// tables, and none of them can be changed through a copy.
TEST_F(DataCatalogTest, CopiesShareOneSetOfTables) {
  const ZiweiDataCatalog catalog(profile_);
  const ZiweiContext context = catalog.create_context();
  const ZiweiContext first = context;
  const ZiweiContext second = first;
  EXPECT_EQ(&first.compiled_tables(), &context.compiled_tables());
  EXPECT_EQ(&second.compiled_tables(), &context.compiled_tables());
  EXPECT_EQ(&second.selection(), &context.selection());
  EXPECT_EQ(&second.star_registry(), &context.star_registry());
  // The handle converts to true only when the tables passed validation.
  ASSERT_TRUE(second.validated_tables());
  EXPECT_EQ(&second.validated_tables().tables(), &context.compiled_tables());
  EXPECT_EQ(context.validated_tables().shared().use_count(), 6);  // two pointers in each of three contexts
  static_assert(std::is_same_v<decltype(first.compiled_tables()), const ZiweiCompiledTables&>);
  static_assert(std::is_same_v<decltype(first.validated_tables().shared()),
                               const std::shared_ptr<const ZiweiCompiledTables>&>);
}

TEST_F(DataCatalogTest, TablesThatFailValidationGiveAnEmptyHandle) {
  const ZiweiDataCatalog catalog(profile_);
  const ZiweiContext good = catalog.create_context();
  ZiweiCompiledTables broken = good.compiled_tables();
  // A table_version of 0 is enough to fail validation.
  broken.table_version = 0;
  // Built by hand with no registry pointer, bypassing create_context.
  const ZiweiContext bad(good.snapshot(), nullptr, broken, good.selection());
  EXPECT_FALSE(bad.validated_tables());
  EXPECT_EQ(bad.compiled_tables().table_version, 0u);  // still readable by name
  // A default context has no tables to validate, so its handle is empty too.
  EXPECT_FALSE(ZiweiContext().validated_tables());
}

TEST(ZiweiContext, DefaultConstructedIsEmpty) {
  const ZiweiContext context;
  EXPECT_FALSE(context.valid());
  EXPECT_EQ(context.generation(), 0u);
  EXPECT_EQ(context.snapshot(), nullptr);
  // The default context still answers for its tables and selection with empty values; only
  // star_registry throws.
  EXPECT_EQ(context.compiled_tables().star_count, 0u);
  EXPECT_TRUE(context.selection().placement.empty());
  EXPECT_THROW(context.star_registry(), std::logic_error);
  EXPECT_EQ(error_of([&] { context.star_registry(); }), "ZiweiContext is not initialized");
}

TEST_F(DataCatalogTest, ContextWithMismatchedTablesIsNotValid) {
  const ZiweiDataCatalog catalog(profile_);
  const ZiweiContext good = catalog.create_context();

  ZiweiCompiledTables tampered = good.compiled_tables();
  // Flipping one bit makes the tables' fingerprint disagree with the registry.
  tampered.fingerprint ^= 1;
  // The registry pointer aliases the snapshot's member and shares its owner count.
  const ZiweiContext bad(good.snapshot(), std::shared_ptr<const StarRegistry>(good.snapshot(),
                                                                              &good.snapshot()->star_registry),
                         tampered, good.selection());
  EXPECT_FALSE(bad.valid());
  // The generation comes from the snapshot whether or not the context is valid.
  EXPECT_EQ(bad.generation(), good.generation());

  // Matching tables without a registry pointer are not valid either.
  const ZiweiContext no_registry(good.snapshot(), nullptr, good.compiled_tables(), good.selection());
  EXPECT_FALSE(no_registry.valid());
}

TEST(CompiledProfile, CopiesTheDefaultTablesOfTheTraditionalProfile) {
  const std::string path = testing::traditional_profile_path();
  const CompiledProfile profile = compile_profile(path);
  // 149 stars: 114 natal placements plus 35 flow placements, as checked below.
  EXPECT_EQ(profile.star_registry.size(), 149u);
  EXPECT_EQ(profile.star_registry.entry_at(0).key, "ziwei");
  StarId id = kNoStar;
  // find_star_id reports whether it found the key and writes the id through the pointer.
  ASSERT_TRUE(profile.star_registry.find_star_id("liu_tiankui", &id));  // the key index came along
  EXPECT_EQ(id, 114);
  EXPECT_TRUE(tables_match_registry(profile.compiled_tables, profile.star_registry));

  // The same tables as a context of the catalog's defaults.
  const ZiweiContext context = ZiweiDataCatalog(path).create_context();
  // Equal fingerprints show that compile_profile and a default context compile the same tables.
  EXPECT_EQ(profile.compiled_tables.fingerprint, context.compiled_tables().fingerprint);
  EXPECT_EQ(profile.star_registry.fingerprint(), context.star_registry().fingerprint());
  EXPECT_EQ(profile.compiled_tables.placements.natal.size(), 114u);
  EXPECT_EQ(profile.compiled_tables.placements.flow.size(), 35u);
}

// One thread reloads while others build contexts and read the generation:
// every reader sees a whole snapshot, and with one writer the numbers only
// grow.
TEST_F(DataCatalogTest, ReloadBesideReaders) {
  ZiweiDataCatalog catalog(profile_);
  std::atomic<bool> done{false};
  // Readers count failures into one atomic, which is checked once after they join.
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      // The generation of the previous context this reader built; it starts at 0, below any real
      // generation.
      std::uint64_t last = 0;
      do {
        const std::uint64_t seen = catalog.generation();
        const ZiweiContext context = catalog.create_context();
        // A failure is an invalid context, a context older than the generation read just before
        // it, or a generation read that fell below the previous context's.
        if (!context.valid() || context.generation() < seen || seen < last) ++failures;
        last = context.generation();
      } while (!done.load());
    });
  const std::uint64_t first = catalog.generation();
  // Ten reloads while both readers loop; each reload takes a new number.
  for (int i = 0; i < 10; ++i) catalog.reload();
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  // At least ten past first, since each reload took its own number from the counter.
  EXPECT_GE(catalog.generation(), first + 10);
}

}  // namespace
}  // namespace quaven::ziwei
