// The rule language of JSON rule modules: a star's "rule" is a small
// expression of JSON objects computing the branch of its palace from chart
// inputs. Rules never run at chart time; each is compiled once, at module
// load, into a dense PlacementTable by evaluating it for every combination
// of its inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/rules/json_reader.h"

namespace quaven::ziwei::detail {

// Field readers shared by the module documents. Each fails with a
// RuleLoadError "<context> must be ..." naming what it wanted.
const JsonArray& require_array(const JsonValue& value, const std::string& context);
const JsonObject& require_object(const JsonValue& value, const std::string& context);
// A number equal to its floor within the signed 32-bit range.
std::int32_t require_integer(const JsonValue& value, const std::string& context);
// The text unchanged; only a text of blanks counts as empty.
std::string require_nonempty_string(const JsonValue& value, const std::string& context);

// The member `name` read with require_nonempty_string (the name as context),
// or `fallback` when the object has no such member.
std::string optional_string_field(const JsonValue& object, const std::string& name,
                                  const std::string& fallback);

// "lunar" or "solar": the rule's own boundary, else the enclosing one.
std::string rule_boundary(const JsonValue& rule, const std::string& parent_boundary);

// The input an anchor name reads under a boundary.
RuleInputSource anchor_input(const std::string& name, const std::string& boundary);

// The value listed for `code`; fails when the collection did not list it.
std::uint8_t input_value(const std::vector<RuleInputSource>& codes, const std::vector<std::uint8_t>& values,
                         RuleInputSource code);

// Appends every input the rule reads, depth-first, skipping codes already
// listed, so the list is in order of first appearance.
void collect_rule_inputs(const JsonValue& rule, const std::string& parent_boundary,
                         std::vector<RuleInputSource>* codes);

// The rule's result for one combination of input values (one byte per listed
// code). Anchor rules and pipelines give -11..11; a constant is returned as
// written.
std::int32_t evaluate_rule(const JsonValue& rule, const std::string& parent_boundary,
                           const std::vector<RuleInputSource>& codes,
                           const std::vector<std::uint8_t>& values);

// The rule's table without cells: star kNoStar, the collected inputs and
// their strides, last input fastest. *cells gets the product of the radices;
// "compiled rule table size overflows size_t" when it leaves 64 bits.
PlacementTable plan_rule_table(const JsonValue& rule, std::uint64_t* cells);

// Fills the `cells` cells of a planned table, each the rule reduced to a
// branch 0..11. Every leaf of the rule is read once over its own inputs and
// the leaves are summed per cell, so the cost is about one add per leaf
// group and cell. A rule that fails fails at the first cell, in cell order,
// whose evaluation fails, with that evaluation's message.
void fill_rule_table(const JsonValue& rule, std::uint64_t cells, PlacementTable* table);

// plan_rule_table, then fill_rule_table.
PlacementTable compile_rule_table(const JsonValue& rule);

}  // namespace quaven::ziwei::detail
