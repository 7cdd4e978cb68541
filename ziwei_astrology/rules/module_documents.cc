#include "ziwei_astrology/rules/module_documents.h"

#include <memory>
#include <stdexcept>

#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {

ZiweiRuleModule load_json_rule_module(const ZiweiModuleSource& source) {
  auto data = std::make_shared<detail::ZiweiRuleModuleData>();
  data->label = normalize_module_label(source.label);
  throw std::logic_error("JSON rule modules are not readable yet");
}

}  // namespace quaven::ziwei
