/*
 * Computes the frame of a chart by byte arithmetic. resolve_effective_lunar_month folds a leap
 * month into an ordinary month number. compute_palace_frame derives the body and life branches,
 * palace branches and stems, the bureau, and the ziwei and tianfu branches. compute_anchors
 * validates chart facts, runs the frame and packs it with the eight pillars. Every
 * status-returning function here writes its outputs only on success.
 */
#include "ziwei_astrology/engine/anchors.h"

#include <cstring>

#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

namespace {

// Indexed by the five-element class of the life pillar.
constexpr std::uint8_t kBureauByClass[5] = {kBureauMetal4, kBureauWater2, kBureauFire6,
                                            kBureauEarth5, kBureauWood3};

// Fills out[0..kBranchCount) with the stem five_tiger_stem gives each branch for this year stem,
// so the caller must supply that many bytes.
void write_palace_stems(std::uint8_t year_stem, std::uint8_t* out) {
  for (std::uint8_t b = 0; b < kBranchCount; ++b) out[b] = five_tiger_stem(year_stem, b);
}

}  // namespace

int resolve_effective_lunar_month(const LunarDate& lunar, std::uint8_t leap_month_strategy,
                                  std::int32_t* year, std::uint8_t* month) {
  if (year == nullptr || month == nullptr) return kStatusInvalidArgument;
  if (lunar.lunar_month < 1 || lunar.lunar_month > 13) return kStatusInvalidArgument;
  if (lunar.lunar_day < 1 || lunar.lunar_day > 30) return kStatusInvalidArgument;
  if (leap_month_strategy > 2) return kStatusInvalidArgument;
  // The flag arrives from outside; look at its byte rather than trust it to
  // be a well-formed bool.
  std::uint8_t leap_byte = 0;
  std::memcpy(&leap_byte, &lunar.lunar_is_leap, 1);
  if (leap_byte > 1) return kStatusInvalidArgument;

  std::int32_t y = lunar.lunar_year;
  std::uint8_t m = lunar.lunar_month == 13 ? 12 : lunar.lunar_month;
  // Strategy 0 never advances, and 1 moves every leap month on by one. Strategy 2 moves only days
  // 16 and later; for example, leap 4/16 becomes month 5 while leap 4/15 stays 4. Month 13 is
  // first folded to 12.
  const bool advance = leap_byte == 1 && (leap_month_strategy == kLeapAsFollowingMonth ||
                                          (leap_month_strategy == kLeapSplitAtDay16 && lunar.lunar_day >= 16));
  if (advance) {
    if (m < 12) {
      ++m;
    } else {
      // Advancing past month 12 rolls into the next year, which would overflow at INT32_MAX, so
      // that one case is refused.
      if (y == INT32_MAX) return kStatusInvalidArgument;
      ++y;
      m = 1;
    }
  }
  *year = y;
  *month = m;
  return kStatusOk;
}

int compute_palace_frame(std::uint8_t month, std::uint8_t day, std::uint8_t hour_branch,
                         std::uint8_t year_stem, std::uint8_t chart_mode, CastingAnchors* out,
                         const std::uint8_t* bureau_override) {
  if (chart_mode > 2 || year_stem > 9 || hour_branch > 11 || day < 1 || day > 30 || month < 1 ||
      month > 12 || out == nullptr || (bureau_override != nullptr && *bureau_override > 4)) {
    return kStatusInvalidArgument;
  }

  // Body counts forward and life backward from the month by the hour branch. Month 1 with hour 0
  // gives body and life both 2; month 1 with hour 3 gives life -1, which wraps to 11. Mode 2 then
  // moves life 2 to 4.
  const std::uint8_t body = static_cast<std::uint8_t>(positive_mod(month + 1 + hour_branch, 12));
  std::uint8_t life = static_cast<std::uint8_t>(positive_mod(month + 1 - hour_branch, 12));
  if (chart_mode == 1) life = body;
  if (chart_mode == 2) life = static_cast<std::uint8_t>((life + 2) % 12);

  CastingAnchors frame{};
  for (int i = 0; i < 12; ++i) {
    // Palace 0 is the life branch and each later palace steps one branch back, so life 2 gives
    // palaces 2, 1, 0, 11 and on.
    frame[casting_anchor::kPalaces + i] = static_cast<std::uint8_t>(positive_mod(life - i, 12));
  }
  write_palace_stems(year_stem, &frame[casting_anchor::kStems]);

  const std::uint8_t s = frame[casting_anchor::kStems + life];
  // A valid stem and branch share parity, so a stem above 9 or of the wrong parity means the stem
  // table disagrees with itself; this is reported as an internal error, not as bad input.
  if (s > 9 || ((s ^ life) & 1) != 0) return kStatusInternalError;

  std::uint8_t bureau;
  if (bureau_override != nullptr) {
    bureau = *bureau_override;
  } else {
    // Example: year stem 0 and life 2 give stem 2, so the class is (2/2 + (2/2)%3) % 5 = 2, which
    // is fire6.
    bureau = kBureauByClass[(s / 2 + (life / 2) % 3) % 5];
  }

  // f is the bureau number. When the day divides by f, q is the quotient. Otherwise the day is
  // padded by x up to the next multiple, and ziwei moves back x if x is odd or forward x if even.
  // For fire6, day 1: x is 5, q is 1, offset is -5, so ziwei is (1-5+1) mod 12 = 9 and tianfu
  // (4-9) mod 12 = 7.
  const int f = bureau + 2;
  const int d = day;
  int q;
  int offset = 0;
  if (d % f == 0) {
    q = d / f;
  } else {
    const int x = f - d % f;
    q = (d + x) / f;
    offset = (x % 2 == 1) ? -x : x;
  }
  const std::uint8_t ziwei = static_cast<std::uint8_t>(positive_mod(q + offset + 1, 12));
  const std::uint8_t tianfu = static_cast<std::uint8_t>(positive_mod(4 - ziwei, 12));

  frame[casting_anchor::kBureau] = bureau;
  frame[casting_anchor::kZiwei] = ziwei;
  frame[casting_anchor::kTianfu] = tianfu;
  frame[casting_anchor::kBody] = body;
  *out = frame;
  return kStatusOk;
}

int compute_anchors(const ChartFacts& facts, const ChartOptions& options, ZiweiAnchors* out,
                    std::uint8_t* body_branch) {
  if (out == nullptr || body_branch == nullptr) return kStatusInvalidArgument;
  for (const Pillar& p : facts.solar_pillars) {
    if (!pillar_valid(p)) return kStatusInvalidArgument;
  }
  for (const Pillar& p : facts.lunar_pillars) {
    if (!pillar_valid(p)) return kStatusInvalidArgument;
  }
  if (facts.effective_lunar_month < 1 || facts.effective_lunar_month > 12) return kStatusInvalidArgument;
  if (facts.lunar.lunar_day < 1 || facts.lunar.lunar_day > 30) return kStatusInvalidArgument;
  if (!chart_options_valid(options)) return kStatusInvalidArgument;

  // Boundary 1 takes the year stem from the lunar year pillar, and other valid values take it from
  // the solar one. The hour branch always comes from the lunar hour pillar.
  const std::uint8_t year_stem =
      options.wu_hu_dun_boundary == 1 ? facts.lunar_pillars[0].stem : facts.solar_pillars[0].stem;
  CastingAnchors frame{};
  const int status = compute_palace_frame(facts.effective_lunar_month, facts.lunar.lunar_day,
                                          facts.lunar_pillars[3].branch, year_stem, options.chart_mode,
                                          &frame, nullptr);
  if (status != kStatusOk) return status;

  ZiweiAnchors anchors{};
  // Pillars are packed stem then branch, year first, so index 7 is the solar hour branch and 15
  // the lunar hour branch; palace stems are not packed.
  for (int i = 0; i < 4; ++i) {
    anchors[anchor::kSolarPillars + 2 * i] = facts.solar_pillars[i].stem;
    anchors[anchor::kSolarPillars + 2 * i + 1] = facts.solar_pillars[i].branch;
    anchors[anchor::kLunarPillars + 2 * i] = facts.lunar_pillars[i].stem;
    anchors[anchor::kLunarPillars + 2 * i + 1] = facts.lunar_pillars[i].branch;
  }
  anchors[anchor::kBureau] = frame[casting_anchor::kBureau];
  anchors[anchor::kZiwei] = frame[casting_anchor::kZiwei];
  anchors[anchor::kTianfu] = frame[casting_anchor::kTianfu];
  for (int i = 0; i < 12; ++i) anchors[anchor::kPalaces + i] = frame[casting_anchor::kPalaces + i];

  *out = anchors;
  *body_branch = frame[casting_anchor::kBody];
  return kStatusOk;
}

int palace_stems_for_year_stem(std::uint8_t year_stem, std::uint8_t* out) {
  if (year_stem > 9 || out == nullptr) return kStatusInvalidArgument;
  write_palace_stems(year_stem, out);
  return kStatusOk;
}

bool anchors_valid(const ZiweiAnchors& anchors) {
  for (int i = 0; i < 16; i += 2) {
    if (!pillar_valid(anchors[i], anchors[i + 1])) return false;
  }
  if (anchors[anchor::kBureau] > 4 || anchors[anchor::kZiwei] > 11 || anchors[anchor::kTianfu] > 11) {
    return false;
  }
  // Twelve distinct branches in 0..11 cover every branch once. Ranges and distinctness are all
  // this checks, not the palace order or how tianfu relates to ziwei.
  unsigned seen = 0;
  for (int i = 0; i < 12; ++i) {
    const std::uint8_t b = anchors[anchor::kPalaces + i];
    if (b > 11 || (seen & (1u << b)) != 0) return false;
    seen |= 1u << b;
  }
  return true;
}

ZiweiAnchors anchor_values(const ZiweiAnchors& anchors) { return anchors; }

}  // namespace quaven::ziwei
