// Test helper: a small profile of four natal stars, the twelve life stages
// and one flow star, written into a temporary folder.
//
//   id 0 ziwei (at anchor.ziwei)    id 1 tianfu (at anchor.tianfu)
//   id 2 lucun (by lunar year stem; option "zhongzhou": always chou)
//   id 3 qingyang (lucun + 1)       ids 4..15 the life stages (life + i)
//   id 16 liu_lu, flow (as lucun)
//
// Every stem transforms lucun, ziwei, tianfu, qingyang; jia also has the
// option "alt" (qingyang, lucun, ziwei, tianfu). Brightness is
// 6 5 4 3 2 1 0 -1 0 1 2 3 for the five main stars and none for the life
// stages; ziwei also has the option "dim" (0 everywhere). The masters
// (optional) name ziwei for life and tianfu for body on every branch, and
// the reverse under the option "classic".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/rules/life_stage.h"
#include "ziwei_astrology/rules/test_files.h"

namespace quaven::ziwei::testing {

inline std::string toml_int_list(const std::vector<int>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

// Branch (i + shift) % 12 for each of `count` cells.
inline std::vector<int> rotated_cells(int count, int shift) {
  std::vector<int> cells;
  for (int i = 0; i < count; ++i) cells.push_back((i + shift) % 12);
  return cells;
}

inline const std::vector<int> kSmallLucunByStem = {2, 3, 5, 6, 5, 6, 8, 9, 11, 0};

inline std::string toml_placement(const std::string& star, const std::string& option, const std::string& input,
                                  int radix, const std::vector<int>& cells) {
  return "[[placements]]\nstar = \"" + star + "\"\noption = \"" + option + "\"\ninputs = [\"" + input +
         "\"]\nshape = [" + std::to_string(radix) + "]\npositions = " + toml_int_list(cells) + "\n";
}

// The files of the profile by name; "main.toml" is the manifest.
inline std::map<std::string, std::string> small_profile_files(bool with_masters = true) {
  const std::string v1 = "format_version = 1\n";
  std::map<std::string, std::string> files;
  files["main.toml"] = v1 + "stars = \"stars.toml\"\nplacement_rules = \"placements.toml\"\n" +
                       "brightness_rules = \"brightness.toml\"\nsihua_rules = \"sihua.toml\"\n" +
                       (with_masters ? "master_rules = \"masters.toml\"\n" : "");

  std::string stars = v1 + "natal_stars = [\n  { key = \"ziwei\", category = \"major\" },\n" +
                      "  { key = \"tianfu\", category = \"major\" },\n  { key = \"lucun\", category = \"lucky\" },\n" +
                      "  { key = \"qingyang\", category = \"malefic\" },\n";
  for (std::string_view stage : kLifeStageKeys)
    stars += "  { key = \"" + std::string(stage) + "\", category = \"cycle\" },\n";
  files["stars.toml"] = stars + "]\nflow_stars = [ { key = \"liu_lu\", category = \"other\" } ]\n";

  std::vector<int> qingyang;
  for (int cell : kSmallLucunByStem) qingyang.push_back((cell + 1) % 12);
  std::string placements = v1 + toml_placement("ziwei", "option1", "anchor.ziwei", 12, rotated_cells(12, 0)) +
                           toml_placement("tianfu", "option1", "anchor.tianfu", 12, rotated_cells(12, 0)) +
                           toml_placement("lucun", "option1", "lunar.year_stem", 10, kSmallLucunByStem) +
                           toml_placement("lucun", "zhongzhou", "lunar.year_stem", 10, std::vector<int>(10, 1)) +
                           toml_placement("qingyang", "option1", "lunar.year_stem", 10, qingyang);
  for (std::size_t i = 0; i < kLifeStageKeys.size(); ++i)
    placements += toml_placement(std::string(kLifeStageKeys[i]), "option1", "anchor.life", 12,
                                 rotated_cells(12, static_cast<int>(i)));
  files["placements.toml"] =
      placements + toml_placement("liu_lu", "option1", "lunar.year_stem", 10, kSmallLucunByStem);

  std::string brightness = v1 + "brightness = [\n";
  for (const char* star : {"ziwei", "tianfu", "lucun", "qingyang", "liu_lu"})
    brightness += "  { star = \"" + std::string(star) + "\", values = [6, 5, 4, 3, 2, 1, 0, -1, 0, 1, 2, 3] },\n";
  for (std::string_view stage : kLifeStageKeys)
    brightness += "  { star = \"" + std::string(stage) + "\", values = " + toml_int_list(std::vector<int>(12, -1)) +
                  " },\n";
  files["brightness.toml"] =
      brightness + "  { star = \"ziwei\", option = \"dim\", values = " + toml_int_list(std::vector<int>(12, 0)) + " },\n]\n";

  std::string sihua = v1;
  for (const char* stem : {"jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"})
    sihua += "[[sihua]]\nstem = \"" + std::string(stem) +
             "\"\nlu = \"lucun\"\nquan = \"ziwei\"\nke = \"tianfu\"\nji = \"qingyang\"\n";
  files["sihua.toml"] =
      sihua + "[[sihua]]\nstem = \"jia\"\noption = \"alt\"\nlu = \"qingyang\"\nquan = \"lucun\"\nke = \"ziwei\"\n"
              "ji = \"tianfu\"\n";

  if (with_masters) {
    std::string life = "[", body = "[";
    for (int i = 0; i < 12; ++i) {
      life += std::string(i ? ", " : "") + "\"ziwei\"";
      body += std::string(i ? ", " : "") + "\"tianfu\"";
    }
    files["masters.toml"] = v1 + "[[masters]]\nlife = " + life + "]\nbody = " + body + "]\n" +
                            "[[masters]]\noption = \"classic\"\nlife = " + body + "]\nbody = " + life + "]\n";
  }
  return files;
}

// Writes the files into `folder` and returns the manifest's path.
inline std::string write_small_profile(const TempFolder& folder, bool with_masters = true) {
  for (const auto& [name, content] : small_profile_files(with_masters)) folder.write(name, content);
  return folder.path() + "/main.toml";
}

// The committed default profile, found from this file's place in the tree.
inline std::string traditional_profile_path() {
  const std::string here = __FILE__;
  const std::string::size_type at = here.rfind("ziwei_astrology/rules/");
  const std::string root = at == std::string::npos ? std::string("./") : here.substr(0, at);
  return root + "profiles/traditional/profile.toml";
}

// A birth on 1976-10-21 11:30 local clock, gender 0: lunar year bing chen,
// life and body in chen (4), ziwei in mao (3), tianfu in chou (1), water
// bureau.
inline ChartFacts bing_chen_facts() {
  ChartFacts facts;
  facts.gender = 0;
  facts.lunar.lunar_year = 1976;
  facts.lunar.lunar_month = 8;
  facts.lunar.lunar_day = 28;
  facts.lunar.lunar_is_leap = true;
  facts.lunar.lunar_month_name = 8;
  const std::uint8_t pillars[4] = {36, 74, 38, 6};
  for (int i = 0; i < 4; ++i) facts.solar_pillars[i] = facts.lunar_pillars[i] = pillar_from_byte(pillars[i]);
  facts.solar_day_from_previous_jie = 14;
  facts.effective_lunar_year = 1976;
  facts.effective_lunar_month = 9;
  return facts;
}

// The natal chart of `facts` with default chart options; the engine's
// status in *status (the chart is default when it is not 0).
inline NatalChart natal_chart_for(const ZiweiCompiledTables& tables, int* status,
                                  const ChartFacts& facts = bing_chen_facts()) {
  const ChartOptions options = default_chart_options();
  ZiweiAnchors anchors{};
  std::uint8_t body = 0;
  NatalChart chart;
  *status = compute_anchors(facts, options, &anchors, &body);
  if (*status == 0) *status = create_natal_chart(facts, anchors, body, options, tables, &chart);
  return chart;
}

}  // namespace quaven::ziwei::testing
