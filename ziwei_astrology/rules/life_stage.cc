#include "ziwei_astrology/rules/life_stage.h"

namespace quaven::ziwei {

bool is_life_stage_key(std::string_view key) noexcept {
  for (std::string_view stage : kLifeStageKeys)
    if (stage == key) return true;
  return false;
}

}  // namespace quaven::ziwei
