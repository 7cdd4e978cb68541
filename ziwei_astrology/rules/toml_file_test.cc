#include "ziwei_astrology/rules/toml_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/test_files.h"

namespace quaven::ziwei {
namespace {

struct ResolveCase {
  const char* manifest;
  const char* rule;
  const char* expected;
};

TEST(ResolveRulePathTest, JoinsRelativePathsToTheManifestDirectory) {
  const ResolveCase cases[] = {
      {"profiles/main.toml", "stars.toml", "profiles/stars.toml"},
      {"main.toml", "stars.toml", "./stars.toml"},
      {"/main.toml", "stars.toml", "/stars.toml"},
      {"a\\b.toml", "x.toml", "a/x.toml"},
      {"a/b\\c.toml", "x.toml", "a/b/x.toml"},
      {"profiles/main.toml", "../common/stars.toml", "profiles/../common/stars.toml"},
      {"./main.toml", "./x.toml", "././x.toml"},
      {"profiles/main.toml", "", "profiles/"},
      {"main.toml", "", "./"},
      {"", "x.toml", "./x.toml"},
      {"profiles/main.toml", "D:x.toml", "D:x.toml"},
      {"profiles/main.toml", "/etc/x.toml", "/etc/x.toml"},
      {"profiles/main.toml", "\\share\\x.toml", "\\share\\x.toml"},
      {"profiles/main.toml", "x", "profiles/x"},  // one character: not a drive form
  };
  for (const ResolveCase& c : cases)
    EXPECT_EQ(resolve_rule_path(c.manifest, c.rule), c.expected) << c.manifest << " + " << c.rule;
}

TEST(Utf8PathTest, AcceptsWellFormedAndRefusesMalformedSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {"plain.toml", true},
      {"\xC3\xA9t\xC3\xA9.toml", true},      // é
      {"\xE7\xB4\xAB\xE5\xBE\xAE", true},     // 紫微
      {"\xF0\x9F\x8C\x9F", true},             // U+1F31F
      {"\xF4\x8F\xBF\xBF", true},             // U+10FFFF
      {"\xEF\xBF\xBF", true},                 // U+FFFF
      {"\x80", false},                        // lone continuation
      {"a\xBF" "b", false},
      {"\xC3", false},                        // truncated
      {"\xE7\xB4", false},
      {"\xC0\xAF", false},                    // overlong '/'
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},                // overlong
      {"\xF0\x80\x80\xAF", false},            // overlong
      {"\xED\xA0\x80", false},                // U+D800
      {"\xED\xBF\xBF", false},                // U+DFFF
      {"\xED\x9F\xBF", true},                 // U+D7FF
      {"\xF4\x90\x80\x80", false},            // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3\x28", false},                    // bad continuation
      {"\xE2\x82\x28", false},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::is_valid_utf8_path(c.text), c.valid) << c.text;
}

std::string open_error(const std::string& path) {
  try {
    detail::open_toml_file(path);
  } catch (const RuleFileNotFoundError& error) {
    return std::string("not found: ") + error.what();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "opened";
}

TEST(OpenTomlFileTest, ReportsEveryRefusalWithItsMessage) {
  testing::TempFolder folder;
  const std::string file = folder.write("a.toml", "format_version = 1\n");
  const std::string& dir = folder.path();
  EXPECT_EQ(open_error(""), "TOML path is not valid UTF-8");
  EXPECT_EQ(open_error(dir + "/\x80.toml"), "TOML path is not valid UTF-8");
  EXPECT_EQ(open_error(dir + "/\xED\xA0\x80.toml"), "TOML path is not valid UTF-8");
  EXPECT_EQ(open_error(dir + "/missing.toml"), "not found: TOML file not found '" + dir + "/missing.toml'");
  EXPECT_EQ(open_error(dir + "/no/such/dir/x.toml"),
            "not found: TOML file not found '" + dir + "/no/such/dir/x.toml'");
  // A file used as a directory.
  EXPECT_EQ(open_error(file + "/x.toml"), "not found: TOML file not found '" + file + "/x.toml'");
  EXPECT_EQ(open_error(dir), "failed to open TOML file '" + dir + "'");
  // Without the check this would open a.toml. The message holds the whole
  // path, but what() is a C string and ends at the NUL.
  const std::string with_nul = file + std::string("\0.bak", 5);
  EXPECT_EQ(open_error(with_nul), "failed to open TOML file '" + file);
  EXPECT_EQ(open_error(file), "opened");
}

TEST(OpenTomlFileTest, OpensValidNonAsciiNames) {
  testing::TempFolder folder;
  const std::string file = folder.write("\xE7\xB4\xAB\xE5\xBE\xAE.toml", "x = 1\n");
  detail::TomlFileHandle handle = detail::open_toml_file(file);
  ASSERT_NE(handle, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, handle.get()), 6u);
  EXPECT_STREQ(buffer, "x = 1\n");
}

TEST(OpenTomlFileTest, UnreadableFileIsAnOpenFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  testing::TempFolder folder;
  const std::string file = folder.write("locked.toml", "x = 1\n");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  EXPECT_EQ(open_error(file), "failed to open TOML file '" + file + "'");
}

}  // namespace
}  // namespace quaven::ziwei
