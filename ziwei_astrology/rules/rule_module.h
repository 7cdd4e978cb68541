// Rule modules: bundles of JSON documents a caller supplies under a label to
// add stars and alternative rules to a loaded catalog, and the ruleset, an
// ordered list of modules with unique labels. A module's data is built once
// by load_json_rule_module and only read afterwards.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"

namespace quaven::ziwei {

// The six texts of one module as the caller gave them. An empty document
// text means the document is absent; a text of blanks is present.
struct ZiweiModuleSource {
  std::string label;  // unchanged from the caller
  std::string stars_json;
  std::string brightness_json;
  std::string sihua_json;
  std::string flow_json;
  std::string masters_json;
};

// One star a module declares.
struct StarDeclaration {
  std::string key;  // exactly as written
  StarCategory category = kCategoryOther;
  bool category_given = false;
  bool is_natal = true;  // false for the flow list
};

// A star named by a patch, resolved only when the module is merged. An
// absent slot stays all zero.
struct StarRef {
  bool by_id = false;
  StarId id = 0;    // 0..65534 when by_id; kNoStar for a reference by key
  std::string key;  // when not by_id
};

// The slots of a transformation patch as modules name them, in SihuaStars order.
inline constexpr std::array<const char*, 4> kSihuaSlotNames = {"lu", "quan", "ke", "ji"};

// Transformation stars for one year stem; slots lu, quan, ke, ji.
struct SihuaPatch {
  std::array<bool, 4> present{};
  std::array<StarRef, 4> refs{};
};

struct MasterPatch {
  bool has_life = false;
  bool has_body = false;
  MasterSource life_source = kMasterByLifeBranch;
  MasterSource body_source = kMasterByBoundaryYearBranch;
  std::array<StarRef, 12> life{};  // by branch
  std::array<StarRef, 12> body{};  // by branch
};

namespace detail {

// All maps are ordered by key in byte order, so merges iterate them that way.
struct ZiweiRuleModuleData {
  std::string label;                                       // normalised, never empty
  std::vector<StarDeclaration> stars;                      // natal list, then flow list, document order
  std::map<std::string, PlacementTable> natal_placements;  // tables carry kNoStar
  std::map<std::string, PlacementTable> flow_placements;
  std::map<std::string, BrightnessRow> brightness;  // keys need not be module stars
  std::map<std::string, SihuaPatch> sihua;          // by stem name
  MasterPatch masters;
};

}  // namespace detail

class ZiweiRuleModule;

// Reads a source into a module (see module_documents.h).
ZiweiRuleModule load_json_rule_module(const ZiweiModuleSource& source);

// A shared handle to immutable module data. Default-constructed handles hold
// nothing; only load_json_rule_module fills one.
class ZiweiRuleModule {
 public:
  ZiweiRuleModule() = default;

  // Throws std::logic_error on an empty handle.
  const std::string& label() const;
  bool valid() const noexcept { return data_ != nullptr; }
  // The whole module, for the merge. Throws std::logic_error on an empty handle.
  const detail::ZiweiRuleModuleData& data() const;

 private:
  friend ZiweiRuleModule load_json_rule_module(const ZiweiModuleSource& source);
  explicit ZiweiRuleModule(std::shared_ptr<const detail::ZiweiRuleModuleData> data) noexcept
      : data_(std::move(data)) {}

  std::shared_ptr<const detail::ZiweiRuleModuleData> data_;
};

// Modules in order of addition; no empty handle, no repeated label. Every
// operation returns a new ruleset and, but for with_module on an rvalue,
// leaves this one as it was.
class ZiweiRuleset {
 public:
  ZiweiRuleset() = default;
  // Throws std::invalid_argument for the first empty handle or repeated label.
  explicit ZiweiRuleset(const std::vector<ZiweiRuleModule>& modules);

  static ZiweiRuleset empty_ruleset() { return ZiweiRuleset(); }

  const std::vector<ZiweiRuleModule>& modules() const noexcept { return modules_; }

  // Throws std::invalid_argument for an empty handle or a label present.
  ZiweiRuleset with_module(const ZiweiRuleModule& module) const&;
  // The same on a ruleset about to be replaced: its list grows in place, so
  // adding modules one by one stays linear. On a throw it is unchanged.
  ZiweiRuleset with_module(const ZiweiRuleModule& module) &&;
  // Loads the source and adds the module.
  ZiweiRuleset with_json_module(const ZiweiModuleSource& source) const;
  // The label is normalised first; a label no module has is refused.
  ZiweiRuleset without_module(const std::string& label) const;

 private:
  // Appends a valid module; throws std::invalid_argument for a label present.
  void append(const ZiweiRuleModule& module);

  std::vector<ZiweiRuleModule> modules_;
  // The labels of modules_, viewed in the module data those handles keep alive.
  std::unordered_set<std::string_view> labels_;
};

// Strips leading and trailing space, tab, carriage return and line feed; any
// other byte is content.
std::string trim_ascii_space(const std::string& text);

// trim_ascii_space of the label; throws RuleLoadError when nothing is left.
std::string normalize_module_label(const std::string& label);

}  // namespace quaven::ziwei
