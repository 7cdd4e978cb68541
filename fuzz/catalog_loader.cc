// The catalog loader with the input as one file of an otherwise valid small
// profile; the first byte picks the file.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>

#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/catalog_test_profile.h"
#include "ziwei_astrology/rules/rule_errors.h"

namespace {

using namespace quaven::ziwei;

struct Profile {
  testing::TempFolder folder;
  std::map<std::string, std::string> files = testing::small_profile_files();
  std::string manifest = testing::write_small_profile(folder);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Profile profile;
  if (size == 0) return 0;
  auto file = profile.files.begin();
  std::advance(file, data[0] % profile.files.size());
  profile.folder.write(file->first, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    load_catalog_snapshot(profile.manifest);
  } catch (const RuleLoadError&) {
  }
  profile.folder.write(file->first, file->second);
  return 0;
}
