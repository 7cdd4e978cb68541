// The traditional default profile, loaded with the catalog loader and run
// through the engine on worked reference charts: every natal star, the
// frame, the palace stems, the birth-year transformations, the masters and
// the flow layers of one target moment.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/flow_layer.h"
#include "ziwei_astrology/engine/flow_limits.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/engine/testing/fixtures.h"
#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"
#include "ziwei_astrology/rules/selection.h"

namespace quaven::ziwei {
namespace {

using Snapshot = std::shared_ptr<const detail::ZiweiCatalogSnapshot>;

// The committed profile, found from this file's place in the tree.
std::string profile_path() {
  // Takes the source path recorded in __FILE__ and keeps everything before the last
  // "ziwei_astrology/rules/". For "/src/q/ziwei_astrology/rules/traditional_profile_test.cc" the
  // root is "/src/q/", which gives "/src/q/profiles/traditional/profile.toml". A path that starts
  // with that directory gives an empty root, so the profile is then looked up relative to the
  // working directory, as it also is under "./" when the marker is absent.
  const std::string here = __FILE__;
  const std::string::size_type at = here.rfind("ziwei_astrology/rules/");
  const std::string root = at == std::string::npos ? std::string("./") : here.substr(0, at);
  return root + "profiles/traditional/profile.toml";
}

// A function-local static: the profile is loaded on the first call, and every later test shares
// that one snapshot. The language makes this first initialization thread-safe, and if the load
// throws, the next call tries again.
const Snapshot& traditional() {
  static const Snapshot snapshot = load_catalog_snapshot(profile_path());
  return snapshot;
}

// Compiles a selection against the shared snapshot. The effective selection filled alongside is
// dropped, since callers compare only the tables.
ZiweiCompiledTables compile(const ZiweiSelection& selection) {
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(traditional(), selection, tables, effective);
  return tables;
}

// A missing key is a nonfatal failure that names it. kNoStar is then returned, so the caller's
// comparison still runs and fails too, instead of the test stopping here.
StarId id_of(const std::string& key) {
  StarId id = kNoStar;
  EXPECT_TRUE(traditional()->star_registry.find_star_id(key, &id)) << key;
  return id;
}

// Splits on any run of whitespace; an empty or blank string gives an empty vector.
std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The twelve life-stage keys. The defaults test checks that none of them gets an entry in the
// effective placement map.
constexpr std::array<const char*, 12> kLifeStages = {"changsheng", "muyu", "guandai", "linguan", "diwang", "shuai",
                                                     "bing",       "si",   "mu",      "jue",     "tai",    "yang"};

TEST(TraditionalProfile, LoadsAndItsDefaultsCompile) {
  const Snapshot& snapshot = traditional();
  ASSERT_NE(snapshot, nullptr);
  // The registry holds 149 stars. Indices 0 to 113 are the 114 natal stars, ending with
  // suiqian_bingfu. Indices 114 to 148 are the 35 flow stars, starting with liu_tiankui, which is
  // marked not natal.
  EXPECT_EQ(snapshot->star_registry.size(), 149u);
  EXPECT_EQ(snapshot->natal_star_count, 114u);
  EXPECT_EQ(snapshot->star_registry.entry_at(0).key, "ziwei");
  EXPECT_EQ(snapshot->star_registry.entry_at(113).key, "suiqian_bingfu");
  EXPECT_EQ(snapshot->star_registry.entry_at(114).key, "liu_tiankui");
  EXPECT_EQ(snapshot->star_registry.entry_at(148).key, "liu_jiangqian_wangshen");
  EXPECT_EQ(snapshot->star_registry.entry_at(66).category, kCategoryCycle);
  EXPECT_FALSE(snapshot->star_registry.entry_at(114).is_natal);

  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(snapshot, ZiweiSelection{}, tables, effective);
  // tables_match_registry checks the compiled tables against the same registry they were built
  // from.
  EXPECT_TRUE(tables_match_registry(tables, snapshot->star_registry));
  EXPECT_EQ(effective.longevity, "option1");
  EXPECT_EQ(effective.masters, "option1");
  for (const char* stage : kLifeStages) EXPECT_EQ(effective.placement.count(stage), 0u) << stage;
  // Every star except the twelve life stages gets a default placement entry: 149 - 12 = 137.
  EXPECT_EQ(effective.placement.size(), 149u - 12u);
  // Each entry of the sihua map, one per stem and ten in all, defaults to option1.
  for (const auto& [stem, option] : effective.sihua) EXPECT_EQ(option, "option1") << stem;
  EXPECT_EQ(effective.sihua.size(), 10u);
}

struct NamedOption {
  const char* name;
  ZiweiSelection selection;
};

// Three whole-chart sihua schools and two single-star placement overrides; each entry's name
// serves only as a trace label.
std::vector<NamedOption> named_options() {
  std::vector<NamedOption> options;
  for (const char* school : {"quanshu", "zhongzhou", "beipai"}) {
    ZiweiSelection s;
    s.sihua_default = school;
    options.push_back({school, s});
  }
  for (const char* star : {"tianshi", "tianshang"}) {
    ZiweiSelection s;
    s.placement[star] = "zhongzhou";
    options.push_back({star, s});
  }
  return options;
}

TEST(TraditionalProfile, EveryNamedOptionCompiles) {
  for (const NamedOption& option : named_options()) {
    SCOPED_TRACE(option.name);
    ZiweiCompiledTables tables;
    ZiweiSelection effective;
    // ASSERT returns from the whole test, so the first option that throws leaves the remaining
    // options unchecked.
    ASSERT_NO_THROW(compile_selection(traditional(), option.selection, tables, effective));
    EXPECT_TRUE(tables_match_registry(tables, traditional()->star_registry));
  }
}

// What each school changes in the geng stem's ke and ji.
TEST(TraditionalProfile, SihuaSchoolsChangeTheirStems) {
  struct Case {
    const char* school;
    int stem;
    std::array<const char*, 4> stars;
  };
  // Each row holds a school, a stem index and its expected lu, quan, ke and ji stars in that
  // order. At stem 6, option1 gives ke taiyin and ji tiantong. quanshu swaps those two, beipai
  // moves ji to tianxiang, and zhongzhou moves ke to tianfu and also changes stems 4, 8 and 9.
  const Case cases[] = {
      {"option1", 6, {"taiyang", "wuqu", "taiyin", "tiantong"}},
      {"quanshu", 6, {"taiyang", "wuqu", "tiantong", "taiyin"}},
      {"beipai", 6, {"taiyang", "wuqu", "tiantong", "tianxiang"}},
      {"zhongzhou", 6, {"taiyang", "wuqu", "tianfu", "tiantong"}},
      {"zhongzhou", 4, {"tanlang", "taiyin", "taiyang", "tianji"}},
      {"zhongzhou", 8, {"tianliang", "ziwei", "tianfu", "wuqu"}},
      {"zhongzhou", 9, {"pojun", "jumen", "taiyin", "tanlang"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.school) + " stem " + std::to_string(c.stem));
    ZiweiSelection selection;
    selection.sihua_default = c.school;
    const ZiweiCompiledTables tables = compile(selection);
    // tables.sihua is indexed first by stem, then by transformation, with k running over lu, quan,
    // ke, ji.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(tables.sihua[c.stem][k], id_of(c.stars[k])) << k;
  }
}

// One worked chart: its input facts, the anchors and palace stems the engine must derive, and the
// branch where every natal star lands.
struct ReferenceChart {
  const char* name;
  // Raw pillar bytes, turned into Pillar values by pillar_from_byte in facts_of.
  std::array<std::uint8_t, 4> solar_pillars;
  std::array<std::uint8_t, 4> lunar_pillars;
  std::int32_t lunar_year;
  std::uint8_t lunar_month;
  std::uint8_t lunar_day;
  bool lunar_is_leap;
  std::uint8_t lunar_month_name;
  std::uint16_t solar_day_from_previous_jie;
  // The expected output of resolve_effective_lunar_month; these values are also copied into the
  // facts handed to the engine.
  std::int32_t effective_lunar_year;
  std::uint8_t effective_lunar_month;
  std::uint8_t gender;
  // Branch indices, compared with the chart's anchors and body branch.
  int life, body, bureau, ziwei, tianfu;
  const char* life_master;
  const char* body_master;
  std::array<const char*, 4> sihua;  // lu, quan, ke, ji of the lunar year stem
  std::array<int, 12> palace_stems;
  std::array<const char*, 12> stars;  // natal stars by branch, zi first
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ReferenceChart& c, std::ostream* os) { *os << "chart " << c.name; }

// Born (local clock) and gender in the comments; all boundaries lunar,
// chart_mode 0.
const ReferenceChart kCharts[] = {
    {"A",  // born 1976-10-21 11:30 local clock, gender 0
     {36, 74, 38, 6}, {36, 74, 38, 6}, 1976, 8, 28, true, 8, 14, 1976, 9, 0,
     4, 4, 0, 3, 1, "lianzhen", "wenchang", {"tiantong", "tianji", "wenchang", "lianzhen"},
     {6, 7, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5},
     {
         "taiyang zuofu tiangui taifu za_tianfu tianchu xunkong diwang boshi_xishen jiangqian_jiangxing suiqian_baihu",
         "tianfu tiande guasu posui shuai boshi_bingfu jiangqian_panan suiqian_tiande",
         "tianji taiyin youbi tianma za_tianyue tianku bing boshi_dahao jiangqian_suiyi suiqian_diaoke",
         "ziwei tanlang santai si boshi_fubing jiangqian_xishen suiqian_bingfu",
         "jumen wenchang tuoluo lingxing jieshen huagai jielu mu boshi_guanfu jiangqian_huagai suiqian_suijian",
         "tianxiang lucun dikong dijie tianxi tianwu tianguan tiankong kongwang guchen tianxing jue boshi_boshi jiangqian_jiesha suiqian_huiqi",
         "tianliang qingyang enguang fengge feilian nianjie tai boshi_lishi jiangqian_zaisha suiqian_sangmen",
         "lianzhen qisha yang boshi_qinglong jiangqian_tiansha suiqian_guansuo",
         "huoxing longchi tiancai tianshou fenggao changsheng boshi_xiaohao jiangqian_zhibei suiqian_guanfu",
         "tianyue tianyao xianchi yuede tianshang muyu boshi_jiangjun jiangqian_xianchi suiqian_xiaohao",
         "tiantong wenqu yinsha tianxu guandai boshi_zhoushu jiangqian_yuesha suiqian_dahao",
         "wuqu pojun tiankui hongluan bazuo tianshi linguan boshi_feilian jiangqian_wangshen suiqian_longde",
     }},
    {"B",  // born 2031-04-23 17:30 local clock, gender 0
     {123, 132, 149, 121}, {123, 132, 149, 121}, 2031, 3, 2, true, 3, 19, 2031, 3, 0,
     7, 1, 2, 4, 0, "wuqu", "tianji", {"jumen", "taiyang", "wenqu", "wenchang"},
     {6, 7, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5},
     {
         "wuqu tianfu xianchi tianshou tiankong tianshang shuai boshi_dahao jiangqian_xianchi suiqian_huiqi",
         "taiyang taiyin wenchang wenqu enguang tiangui feilian diwang boshi_bingfu jiangqian_yuesha suiqian_sangmen",
         "tanlang tianyue dikong tianwu guchen tianshi linguan boshi_xishen jiangqian_wangshen suiqian_guansuo",
         "tianji jumen tianyao longchi taifu xunkong guandai boshi_feilian jiangqian_jiangxing suiqian_guanfu",
         "ziwei tianxiang hongluan za_tianyue yuede jielu muyu boshi_zhoushu jiangqian_panan suiqian_xiaohao",
         "tianliang tianma za_tianfu kongwang tianxu changsheng boshi_jiangjun jiangqian_suiyi suiqian_dahao",
         "qisha zuofu tiankui huoxing tiancai tianchu yang boshi_xiaohao jiangqian_xishen suiqian_longde",
         "lingxing santai bazuo huagai tianku tai boshi_qinglong jiangqian_huagai suiqian_baihu",
         "lianzhen youbi tuoluo dijie tiande jue boshi_lishi jiangqian_jiesha suiqian_tiande",
         "lucun tianguan posui mu boshi_boshi jiangqian_zaisha suiqian_diaoke",
         "pojun qingyang tianxi jieshen guasu yinsha si boshi_guanfu jiangqian_tiansha suiqian_bingfu",
         "tiantong fengge fenggao tianxing nianjie bing boshi_fubing jiangqian_zhibei suiqian_suijian",
     }},
    {"C",  // born 1923-02-05 07:30 local clock, gender 1
     {155, 2, 89, 68}, {138, 145, 89, 68}, 1922, 12, 20, false, 12, 1, 1922, 12, 1,
     9, 5, 3, 5, 11, "wenqu", "wenchang", {"tianliang", "ziwei", "zuofu", "wuqu"},
     {8, 9, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7},
     {
         "tiantong taiyin qingyang tianyao enguang fengge xunkong feilian nianjie mu boshi_guanfu jiangqian_zaisha suiqian_sangmen",
         "wuqu tanlang posui si boshi_fubing jiangqian_tiansha suiqian_guansuo",
         "taiyang jumen tiangui longchi za_tianyue jielu tianshang bing boshi_dahao jiangqian_zhibei suiqian_guanfu",
         "tianxiang zuofu tiankui dijie xianchi tianshou yuede kongwang shuai boshi_bingfu jiangqian_xianchi suiqian_xiaohao",
         "tianji tianliang bazuo yinsha tianxu tianshi diwang boshi_xishen jiangqian_yuesha suiqian_dahao",
         "ziwei qisha tianyue huoxing hongluan linguan boshi_feilian jiangqian_wangshen suiqian_longde",
         "wenchang jieshen fenggao za_tianfu guandai boshi_zhoushu jiangqian_jiangxing suiqian_baihu",
         "lingxing dikong tiancai tiande guasu muyu boshi_jiangjun jiangqian_panan suiqian_tiande",
         "wenqu tianma tianxing tianku changsheng boshi_xiaohao jiangqian_suiyi suiqian_diaoke",
         "lianzhen pojun tianchu yang boshi_qinglong jiangqian_xishen suiqian_bingfu",
         "tuoluo santai taifu huagai tianguan tai boshi_lishi jiangqian_huagai suiqian_suijian",
         "tianfu youbi lucun tianxi tianwu tiankong guchen jue boshi_boshi jiangqian_jiesha suiqian_huiqi",
     }},
    {"D",  // born 1991-02-17 00:30 local clock, gender 1
     {119, 98, 70, 128}, {119, 98, 70, 128}, 1991, 1, 3, false, 1, 14, 1991, 1, 1,
     2, 2, 1, 2, 2, "lucun", "tianxiang", {"jumen", "taiyang", "wenqu", "wenchang"},
     {6, 7, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5},
     {
         "pojun xianchi yuede muyu boshi_xiaohao jiangqian_xianchi suiqian_xiaohao",
         "tianji tianyao posui tianxu guandai boshi_jiangjun jiangqian_yuesha suiqian_dahao",
         "ziwei tianfu tianyue tianxi fenggao yinsha linguan boshi_zhoushu jiangqian_wangshen suiqian_longde",
         "taiyin fengge feilian nianjie diwang boshi_feilian jiangqian_jiangxing suiqian_baihu",
         "tanlang zuofu wenqu tiande jielu guasu shuai boshi_xishen jiangqian_panan suiqian_tiande",
         "jumen tianma tiangui tianwu za_tianfu kongwang bing boshi_bingfu jiangqian_suiyi suiqian_diaoke",
         "lianzhen tianxiang tiankui santai taifu tianchu si boshi_dahao jiangqian_xishen suiqian_bingfu",
         "tianliang huagai tianshang mu boshi_fubing jiangqian_huagai suiqian_suijian",
         "qisha tuoluo hongluan jieshen bazuo tiankong guchen jue boshi_guanfu jiangqian_jiesha suiqian_huiqi",
         "tiantong lucun huoxing tiancai tianshou tianguan tianxing tianshi tai boshi_boshi jiangqian_zaisha suiqian_sangmen",
         "wuqu youbi wenchang qingyang lingxing za_tianyue yang boshi_lishi jiangqian_tiansha suiqian_guansuo",
         "taiyang dikong dijie enguang longchi xunkong tianku changsheng boshi_qinglong jiangqian_zhibei suiqian_guanfu",
     }},
    {"E",  // born 2059-11-04 21:30 local clock, gender 1
     {83, 10, 27, 59}, {83, 10, 27, 59}, 2059, 9, 30, false, 9, 28, 2059, 9, 1,
     11, 9, 4, 6, 10, "jumen", "tiantong", {"wuqu", "tanlang", "tianliang", "wenqu"},
     {2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1},
     {
         "tanlang zuofu tiankui dikong hongluan xianchi tianshou tiande tai boshi_feilian jiangqian_xianchi suiqian_tiande",
         "tiantong jumen fenggao guasu yang boshi_xishen jiangqian_yuesha suiqian_diaoke",
         "wuqu tianxiang youbi tiancai za_tianfu za_tianyue changsheng boshi_bingfu jiangqian_wangshen suiqian_bingfu",
         "taiyang tianliang wenqu enguang tianku muyu boshi_dahao jiangqian_jiangxing suiqian_suijian",
         "qisha jieshen tiankong tianshang guandai boshi_fubing jiangqian_panan suiqian_huiqi",
         "tianji tianma tuoluo santai taifu tianwu guchen feilian posui tianxing linguan boshi_guanfu jiangqian_suiyi suiqian_sangmen",
         "ziwei lucun tianxi tianshi diwang boshi_boshi jiangqian_xishen suiqian_guansuo",
         "qingyang tiangui longchi fengge huagai nianjie shuai boshi_lishi jiangqian_huagai suiqian_guanfu",
         "pojun tianyue huoxing tianchu yuede jielu bing boshi_qinglong jiangqian_jiesha suiqian_xiaohao",
         "lingxing tianyao bazuo tianguan xunkong kongwang tianxu si boshi_xiaohao jiangqian_zaisha suiqian_dahao",
         "lianzhen tianfu dijie yinsha mu boshi_jiangjun jiangqian_tiansha suiqian_longde",
         "taiyin wenchang jue boshi_zhoushu jiangqian_zhibei suiqian_baihu",
     }},
};

// Copies the reference inputs into ChartFacts; fields not set here keep their ChartFacts defaults.
ChartFacts facts_of(const ReferenceChart& c) {
  ChartFacts facts;
  facts.gender = c.gender;
  facts.lunar.lunar_year = c.lunar_year;
  facts.lunar.lunar_month = c.lunar_month;
  facts.lunar.lunar_day = c.lunar_day;
  facts.lunar.lunar_is_leap = c.lunar_is_leap;
  facts.lunar.lunar_month_name = c.lunar_month_name;
  for (int i = 0; i < 4; ++i) {
    facts.solar_pillars[i] = pillar_from_byte(c.solar_pillars[i]);
    facts.lunar_pillars[i] = pillar_from_byte(c.lunar_pillars[i]);
  }
  facts.solar_day_from_previous_jie = c.solar_day_from_previous_jie;
  facts.effective_lunar_year = c.effective_lunar_year;
  facts.effective_lunar_month = c.effective_lunar_month;
  return facts;
}

NatalChart natal_chart(const ReferenceChart& c, const ZiweiCompiledTables& tables) {
  return testing::make_natal_chart(facts_of(c), tables);
}

// Maps each star key to the branch whose list names it. A key named twice, in one branch or in
// two, fails the emplace and is reported.
std::map<std::string, int> expected_branches(const std::array<const char*, 12>& stars) {
  std::map<std::string, int> branch_of;
  for (int b = 0; b < 12; ++b)
    for (const std::string& key : split(stars[b])) EXPECT_TRUE(branch_of.emplace(key, b).second) << key;
  return branch_of;
}

// Each test below runs once per entry of kCharts.
class ReferenceChartTest : public ::testing::TestWithParam<ReferenceChart> {};

// The split at day 16 decides where a leap month falls. Chart A's leap eighth month, day 28,
// counts as month 9, while chart B's leap third month, day 2, stays month 3.
TEST_P(ReferenceChartTest, FactsGiveTheEffectiveMonth) {
  const ReferenceChart& c = GetParam();
  std::int32_t year = 0;
  std::uint8_t month = 0;
  ASSERT_EQ(resolve_effective_lunar_month(facts_of(c).lunar, kLeapSplitAtDay16, &year, &month), 0);
  EXPECT_EQ(year, c.effective_lunar_year);
  EXPECT_EQ(month, c.effective_lunar_month);
}

TEST_P(ReferenceChartTest, NatalChartMatches) {
  const ReferenceChart& c = GetParam();
  const ZiweiCompiledTables tables = compile(ZiweiSelection{});
  const NatalChart chart = natal_chart(c, tables);

  // life is compared against the kPalaces anchor.
  EXPECT_EQ(chart.anchors[anchor::kPalaces], c.life);
  EXPECT_EQ(chart.body_branch, c.body);
  EXPECT_EQ(chart.anchors[anchor::kBureau], c.bureau);
  EXPECT_EQ(chart.anchors[anchor::kZiwei], c.ziwei);
  EXPECT_EQ(chart.anchors[anchor::kTianfu], c.tianfu);
  for (int b = 0; b < 12; ++b) EXPECT_EQ(chart.palace_stems[b], c.palace_stems[b]) << "branch " << b;

  // positions comes back with one entry per registry star, indexed by StarId.
  std::vector<std::uint8_t> positions;
  ASSERT_EQ(star_positions(chart, &positions), 0);
  ASSERT_EQ(positions.size(), 149u);
  const std::map<std::string, int> expected = expected_branches(c.stars);
  // 114 keys with no duplicates means each reference table names every natal star exactly once.
  EXPECT_EQ(expected.size(), 114u);
  const StarRegistry& registry = traditional()->star_registry;
  // Stars the table does not name, which are the 35 flow stars, must have kNoPosition. Every named
  // star must sit on its listed branch.
  for (StarId id = 0; id < registry.size(); ++id) {
    const StarEntry& star = registry.entry_at(id);
    const auto it = expected.find(star.key);
    const int want = it == expected.end() ? kNoPosition : it->second;
    EXPECT_EQ(positions[id], want) << star.key;
  }

  // year_sihua holds lu, quan, ke and ji in the same order as the reference sihua array.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(chart.year_sihua[k], id_of(c.sihua[k])) << "transformation " << k;
  EXPECT_EQ(chart.life_master, id_of(c.life_master));
  EXPECT_EQ(chart.body_master, id_of(c.body_master));
}

// The name generator turns "A" into "ChartA". gtest needs these names to be unique and
// alphanumeric, which the one-letter chart names keep them.
INSTANTIATE_TEST_SUITE_P(TraditionalProfile, ReferenceChartTest, ::testing::ValuesIn(kCharts),
                         [](const ::testing::TestParamInfo<ReferenceChart>& info) {
                           return std::string("Chart") + info.param.name;
                         });

// A linear search by name. An unknown name throws, which gtest reports as a failure of the calling
// test.
const ReferenceChart& chart_named(const char* name) {
  for (const ReferenceChart& c : kCharts)
    if (std::string(c.name) == name) return c;
  throw std::logic_error("no such chart");
}

// Yang-female chart C runs backward, so the zhongzhou school swaps tianshi
// and tianshang; the zhongzhou transformations of its ren year give ke to
// tianfu instead of zuofu.
TEST(TraditionalProfile, ZhongzhouOptionsOnChartC) {
  const ReferenceChart& c = chart_named("C");
  ZiweiSelection selection;
  selection.placement["tianshi"] = "zhongzhou";
  selection.placement["tianshang"] = "zhongzhou";
  selection.sihua_default = "zhongzhou";
  // Both placement overrides and the zhongzhou school are compiled into one table set, and the
  // same tables are used for both charts below.
  const NatalChart chart = natal_chart(c, compile(selection));
  std::vector<std::uint8_t> positions;
  // Chart C's life branch is 9: 9 + 5 = 14 wraps to 2, and 9 + 7 = 16 wraps to 4. This is the
  // reverse of C's default table, where tianshi sits on 4 and tianshang on 2.
  ASSERT_EQ(star_positions(chart, &positions), 0);
  EXPECT_EQ(positions[id_of("tianshi")], 2);    // life (you) + 5
  EXPECT_EQ(positions[id_of("tianshang")], 4);  // life + 7, where option1 puts tianshi
  EXPECT_EQ(chart.year_sihua[kSihuaKe], id_of("tianfu"));

  // A forward chart keeps the option1 places.
  const ReferenceChart& a = chart_named("A");
  // Chart A's life branch is 4, so tianshi lands at 4 + 7 = 11 and tianshang at 4 + 5 = 9, the
  // same branches as in A's default table.
  const NatalChart forward = natal_chart(a, compile(selection));
  ASSERT_EQ(star_positions(forward, &positions), 0);
  EXPECT_EQ(positions[id_of("tianshi")], 11);
  EXPECT_EQ(positions[id_of("tianshang")], 9);
}

// The expected coordinate and flow stars of one flow layer. Keys drop the four-character "liu_"
// prefix that the registry keys carry.
struct FlowLayerCase {
  const char* layer;
  int stem;
  int branch;
  std::array<const char*, 12> stars;  // flow stars by branch, without "liu_"
};

// Chart D at the target moment 2033, lunar month 4 (building branch si), day
// 26, hour si; boundary lunar, childhood_strategy 0, month placed by its
// effective month.
const FlowLayerCase kFlowOfChartD[] = {
    {"decadal", 0, 6,
     {
         "suiqian_dahao jiangqian_zaisha",
         "tiankui tuoluo suiqian_longde jiangqian_tiansha",
         "lucun suiqian_baihu jiangqian_zhibei",
         "qingyang tianxi suiqian_tiande jiangqian_xianchi",
         "nianjie suiqian_diaoke jiangqian_yuesha",
         "wenchang suiqian_bingfu jiangqian_wangshen",
         "suiqian_suijian jiangqian_jiangxing",
         "tianyue suiqian_huiqi jiangqian_panan",
         "tianma suiqian_sangmen jiangqian_suiyi",
         "wenqu hongluan suiqian_guansuo jiangqian_xishen",
         "suiqian_guanfu jiangqian_huagai",
         "suiqian_xiaohao jiangqian_jiesha",
     }},
    {"yearly", 9, 1,
     {
         "lucun suiqian_bingfu jiangqian_xishen",
         "qingyang suiqian_suijian jiangqian_huagai",
         "hongluan suiqian_huiqi jiangqian_jiesha",
         "tiankui wenchang suiqian_sangmen jiangqian_zaisha",
         "suiqian_guansuo jiangqian_tiansha",
         "tianyue suiqian_guanfu jiangqian_zhibei",
         "suiqian_xiaohao jiangqian_xianchi",
         "suiqian_dahao jiangqian_yuesha",
         "tianxi suiqian_longde jiangqian_wangshen",
         "nianjie suiqian_baihu jiangqian_jiangxing",
         "suiqian_tiande jiangqian_panan",
         "wenqu tuoluo tianma suiqian_diaoke jiangqian_suiyi",
     }},
    {"monthly", 3, 4,
     {
         "suiqian_baihu jiangqian_jiangxing",
         "suiqian_tiande jiangqian_panan",
         "tianma suiqian_diaoke jiangqian_suiyi",
         "suiqian_bingfu jiangqian_xishen",
         "suiqian_suijian jiangqian_huagai",
         "wenqu tuoluo tianxi suiqian_huiqi jiangqian_jiesha",
         "lucun nianjie suiqian_sangmen jiangqian_zaisha",
         "qingyang suiqian_guansuo jiangqian_tiansha",
         "suiqian_guanfu jiangqian_zhibei",
         "tianyue wenchang suiqian_xiaohao jiangqian_xianchi",
         "suiqian_dahao jiangqian_yuesha",
         "tiankui hongluan suiqian_longde jiangqian_wangshen",
     }},
    {"daily", 1, 5,
     {
         "tiankui suiqian_longde jiangqian_xishen",
         "suiqian_baihu jiangqian_huagai",
         "tuoluo suiqian_tiande jiangqian_jiesha",
         "lucun suiqian_diaoke jiangqian_zaisha",
         "qingyang tianxi suiqian_bingfu jiangqian_tiansha",
         "nianjie suiqian_suijian jiangqian_zhibei",
         "wenchang suiqian_huiqi jiangqian_xianchi",
         "suiqian_sangmen jiangqian_yuesha",
         "tianyue wenqu suiqian_guansuo jiangqian_wangshen",
         "suiqian_guanfu jiangqian_jiangxing",
         "hongluan suiqian_xiaohao jiangqian_panan",
         "tianma suiqian_dahao jiangqian_suiyi",
     }},
    {"hourly", 7, 10,
     {
         "wenchang nianjie suiqian_sangmen jiangqian_zaisha",
         "suiqian_guansuo jiangqian_tiansha",
         "tianyue wenqu suiqian_guanfu jiangqian_zhibei",
         "suiqian_xiaohao jiangqian_xianchi",
         "suiqian_dahao jiangqian_yuesha",
         "hongluan suiqian_longde jiangqian_wangshen",
         "tiankui suiqian_baihu jiangqian_jiangxing",
         "suiqian_tiande jiangqian_panan",
         "tuoluo tianma suiqian_diaoke jiangqian_suiyi",
         "lucun suiqian_bingfu jiangqian_xishen",
         "qingyang suiqian_suijian jiangqian_huagai",
         "tianxi suiqian_huiqi jiangqian_jiesha",
     }},
};

TEST(TraditionalProfile, FlowExampleOfChartD) {
  const ZiweiCompiledTables tables = compile(ZiweiSelection{});
  const NatalChart chart = natal_chart(chart_named("D"), tables);
  const ChartFacts& natal = chart.facts;

  // Target facts: lunar 2033-04-26, solar pillars gui chou, yi si, yi hai, xin si.
  const std::int32_t target_year = 2033;
  // Raw pillar bytes for the target day and hour, decoded by pillar_from_byte.
  const Pillar day_pillar = pillar_from_byte(27);
  const Pillar hour_pillar = pillar_from_byte(117);

  DecadeFlow decade;
  // The decade runs from the natal effective lunar year, 1991 for chart D, to the target year.
  ASSERT_EQ(compute_decade_flow(chart, natal.effective_lunar_year, target_year, 0, &decade), 0);
  EXPECT_EQ(decade.decade_index, 5);
  SmallLimit small;
  // The third argument is the nominal age: 2033 - 1991 + 1 = 43.
  ASSERT_EQ(compute_small_limit(chart, natal.solar_pillars[0].branch, target_year - natal.effective_lunar_year + 1,
                                &small),
            0);
  EXPECT_EQ(small.branch, 7);
  YearlyFlow yearly;
  ASSERT_EQ(compute_yearly_flow(chart, target_year, &yearly), 0);
  MonthlyFlow monthly;
  // The monthly flow takes the natal effective lunar month and the branch of the natal fourth
  // solar pillar as its last inputs before the output.
  ASSERT_EQ(compute_monthly_flow_by_building_branch(chart, 2033, target_year, 4, 4, 4, false, 5, 1,
                                                    natal.effective_lunar_month, natal.solar_pillars[3].branch,
                                                    &monthly),
            0);
  DailyFlow daily;
  // Each later flow is built from the one before it: the daily flow from the monthly result and
  // day 26, and the hourly flow from the daily result. These calls must therefore run in this
  // order.
  ASSERT_EQ(compute_daily_flow(chart, monthly, 26, day_pillar.stem, &daily), 0);
  HourlyFlow hourly;
  ASSERT_EQ(compute_hourly_flow_from_pillar(chart, daily, hour_pillar, 0, &hourly), 0);

  // Layers start empty on top of the natal chart. Appending the five headers in order makes
  // layers[i] line up with kFlowOfChartD[i], and the ASSERT stops at the first append that fails.
  LayeredChart layered{chart, {}};
  const LimitHeader* headers[] = {&decade.header, &yearly.header, &monthly.header, &daily.header, &hourly.header};
  for (const LimitHeader* header : headers) ASSERT_EQ(append_flow_layer(&layered, header, tables), 0);
  ASSERT_EQ(layered.layers.size(), 5u);

  const StarRegistry& registry = traditional()->star_registry;
  for (std::size_t level = 0; level < 5; ++level) {
    const FlowLayerCase& want = kFlowOfChartD[level];
    const FlowLayer& layer = layered.layers[level];
    SCOPED_TRACE(want.layer);
    // Each layer's coordinate must match its row; for example, the decadal layer has stem 0 and
    // branch 6.
    EXPECT_EQ(layer.coordinate_stem, want.stem);
    EXPECT_EQ(layer.coordinate_branch, want.branch);
    std::vector<std::uint8_t> positions;
    ASSERT_EQ(flow_star_positions(layer, &positions), 0);
    const std::map<std::string, int> expected = expected_branches(want.stars);
    // 35 keys, one for each flow star in the registry.
    EXPECT_EQ(expected.size(), 35u);
    for (StarId id = 0; id < registry.size(); ++id) {
      const StarEntry& star = registry.entry_at(id);
      // Natal stars never match a key, so they must have kNoPosition. For a flow star, substr(4)
      // drops "liu_", turning "liu_tiankui" into "tiankui" before the lookup.
      const auto it = star.is_natal ? expected.end() : expected.find(star.key.substr(4));
      const int branch = it == expected.end() ? kNoPosition : it->second;
      EXPECT_EQ(positions[id], branch) << star.key;
    }
  }
}

}  // namespace
}  // namespace quaven::ziwei
