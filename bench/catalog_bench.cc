// Loading a catalog the size of the traditional one: about 150 stars with
// the table shapes real rules use, written once into a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/life_stage.h"

namespace {

namespace fs = std::filesystem;
using quaven::ziwei::kLifeStageKeys;

// One placement table's form as TOML text: inputs names the axes, shape gives their sizes, and
// cells is their product, so cells() writes exactly one position per table cell; [5, 10, 2] gives
// 100.
struct Shape {
  const char* inputs;
  const char* shape;
  int cells;
};

// The mix of axes the traditional catalog's rules use, one entry per star
// in turn: mostly one year input, some stem by gender by bureau, a few
// two-axis tables.
constexpr Shape kShapes[] = {
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_stem"])", "[10]", 10},
    {R"(["lunar.year_stem"])", "[10]", 10},
    {R"(["lunar.year_stem"])", "[10]", 10},
    {R"(["lunar.year_stem", "birth.gender"])", "[10, 2]", 20},
    {R"(["lunar.year_stem", "birth.gender"])", "[10, 2]", 20},
    {R"(["anchor.bureau", "lunar.year_stem", "birth.gender"])", "[5, 10, 2]", 100},
    {R"(["anchor.bureau", "lunar.year_stem", "birth.gender"])", "[5, 10, 2]", 100},
    {R"(["lunar.month_index"])", "[12]", 12},
    {R"(["anchor.tianfu"])", "[12]", 12},
    {R"(["anchor.ziwei"])", "[12]", 12},
    {R"(["lunar.hour_branch"])", "[12]", 12},
    {R"(["lunar.month_index", "lunar.day_index"])", "[12, 30]", 360},
    {R"(["lunar.year_branch", "lunar.hour_branch"])", "[12, 12]", 144},
    {R"(["anchor.life"])", "[12]", 12},
};
// With 25 shapes, natal star i takes kShapes[i % 25], so the mix repeats every 25 stars.
constexpr std::size_t kShapeCount = sizeof kShapes / sizeof kShapes[0];
constexpr Shape kFlowShapes[] = {
    {R"(["lunar.year_stem"])", "[10]", 10},
    {R"(["lunar.year_branch"])", "[12]", 12},
    {R"(["lunar.year_stem", "birth.gender"])", "[10, 2]", 20},
};

// Each position is (i * 7 + seed) % 12, always 0..11; a count of 3 with seed 2 gives [2, 9, 4].
std::string cells(int count, int seed) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? ", " : "") + std::to_string((i * 7 + seed) % 12);
  return text + "]";
}

// Binary mode writes the text byte for byte and replaces any earlier file of that name.
void write(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

// 108 ordinary natal stars, the twelve life stages and 30 flow stars.
fs::path write_profile(const fs::path& dir) {
  std::vector<std::string> natal, flow;
  for (int i = 0; i < 108; ++i) natal.push_back("star" + std::to_string(i));
  // Natal keys end with the life stage keys after the 108 numbered stars, so those stages get
  // placements, brightness and option1 like any other natal star.
  for (std::string_view stage : kLifeStageKeys) natal.emplace_back(stage);
  for (int i = 0; i < 30; ++i) flow.push_back("flow" + std::to_string(i));

  std::string stars = "format_version = 1\nnatal_stars = [\n";
  for (const std::string& key : natal) stars += "  { key = \"" + key + "\", category = \"minor\" },\n";
  stars += "]\nflow_stars = [\n";
  for (const std::string& key : flow) stars += "  { key = \"" + key + "\", category = \"other\" },\n";
  write(dir / "stars.toml", stars + "]\n");

  std::string placements = "format_version = 1\n";
  // Appends one [[placements]] table; the seed shifts the positions from star to star.
  auto add = [&](const std::string& star, const char* option, const Shape& s, int seed) {
    placements += "\n[[placements]]\nstar = \"" + star + "\"\noption = \"" + option + "\"\ninputs = " + s.inputs +
                  "\nshape = " + s.shape + "\npositions = " + cells(s.cells, seed) + "\n";
  };
  for (std::size_t i = 0; i < natal.size(); ++i) {
    add(natal[i], "option1", kShapes[i % kShapeCount], static_cast<int>(i));
    // The test i % 8 == 0 with i < 108 picks stars 0, 8, …, 104, so fourteen stars get a second
    // option built from the next shape.
    if (i % 8 == 0 && i < 108) add(natal[i], "option2", kShapes[(i + 1) % kShapeCount], static_cast<int>(i) + 1);
  }
  for (std::size_t i = 0; i < flow.size(); ++i) add(flow[i], "option1", kFlowShapes[i % 3], static_cast<int>(i));
  write(dir / "placements.toml", placements);

  std::string brightness = "format_version = 1\nbrightness = [\n";
  // Every star, natal and flow, gets the same twelve brightness values, including -1.
  for (const auto* keys : {&natal, &flow})
    for (const std::string& key : *keys)
      brightness += "  { star = \"" + key + "\", values = [0, 1, 2, 3, 4, 5, 6, -1, 0, 1, 2, 3] },\n";
  write(dir / "brightness.toml", brightness + "]\n");

  std::string sihua = "format_version = 1\nsihua = [\n";
  // Twenty rows: the ten stems under each of the two options, all naming star0 to star3.
  for (const char* option : {"option1", "alt"})
    for (const char* stem : {"jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"})
      sihua += std::string("  { stem = \"") + stem + "\", option = \"" + option +
               "\", lu = \"star0\", quan = \"star1\", ke = \"star2\", ji = \"star3\" },\n";
  write(dir / "sihua.toml", sihua + "]\n");

  std::string twelve = "[";
  for (int i = 0; i < 12; ++i) twelve += std::string(i ? ", " : "") + "\"star" + std::to_string(i) + "\"";
  write(dir / "masters.toml", "format_version = 1\n[[masters]]\nlife = " + twelve + "]\nbody = " + twelve + "]\n");

  // The five rule files are named relative to profile.toml, and option1 becomes the default for
  // longevity.
  write(dir / "profile.toml",
        "format_version = 1\nstars = \"stars.toml\"\nplacement_rules = \"placements.toml\"\n"
        "brightness_rules = \"brightness.toml\"\nsihua_rules = \"sihua.toml\"\nmaster_rules = \"masters.toml\"\n"
        "[defaults]\nlongevity = \"option1\"\n");
  return dir / "profile.toml";
}

// Each iteration loads the whole profile afresh. The first exception ends the loop and skips the
// benchmark with its message. The stars counter keeps the registry size of the last good load, or
// 0 if none succeeded.
void load_repeatedly(benchmark::State& state, const std::string& profile) {
  std::size_t stars = 0;
  try {
    for (auto _ : state) {
      auto snapshot = quaven::ziwei::load_catalog_snapshot(profile);
      stars = snapshot->star_registry.size();
      benchmark::DoNotOptimize(snapshot);
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
  state.counters["stars"] = static_cast<double>(stars);
}

void BM_LoadSyntheticProfile(benchmark::State& state) {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern must be writable and afterwards
  // names the created folder.
  std::string pattern = (fs::temp_directory_path() / "stelkor-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = pattern;
  load_repeatedly(state, write_profile(dir).string());
  // load_repeatedly catches load errors, so the folder is removed after a failed load as well.
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadSyntheticProfile)->Unit(benchmark::kMillisecond);

// The committed default catalog, found beside this source.
void BM_LoadTraditionalProfile(benchmark::State& state) {
  // Two parent_path steps go from bench/catalog_bench.cc up to the source root; this needs
  // __FILE__ to name a path that exists when the benchmark runs.
  const fs::path profile = fs::path(__FILE__).parent_path().parent_path() / "profiles/traditional/profile.toml";
  if (!fs::exists(profile)) {
    state.SkipWithError("profiles/traditional is not beside the sources");
    return;
  }
  load_repeatedly(state, profile.string());
}
BENCHMARK(BM_LoadTraditionalProfile)->Unit(benchmark::kMillisecond);

}  // namespace
