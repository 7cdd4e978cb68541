#include "ziwei_astrology/rules/toml_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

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

std::string read_error(const std::string& path) {
  try {
    return "read " + std::to_string(detail::read_toml_file(path).size()) + " bytes";
  } catch (const RuleFileNotFoundError& error) {
    return std::string("not found: ") + error.what();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

TEST(ReadTomlFileTest, RefusesAnythingButARegularFile) {
  testing::TempFolder folder;
  const std::string fifo = folder.path() + "/fifo.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Without a writer a blocking open would never return.
  EXPECT_EQ(read_error(fifo), "failed to open TOML file '" + fifo + "'");
  EXPECT_EQ(read_error(folder.path()), "failed to open TOML file '" + folder.path() + "'");
  EXPECT_EQ(read_error("/dev/zero"), "failed to open TOML file '/dev/zero'");
  EXPECT_EQ(read_error("/dev/null"), "failed to open TOML file '/dev/null'");
  // Regular by fstat, but its size says 0 while it reads as text.
  EXPECT_EQ(read_error("/proc/self/status"), "failed to open TOML file '/proc/self/status'");
  EXPECT_EQ(read_error(folder.write("empty.toml", "")), "read 0 bytes");
  EXPECT_EQ(read_error(folder.path() + "/missing.toml"),
            "not found: TOML file not found '" + folder.path() + "/missing.toml'");
}

TEST(ReadTomlFileTest, RefusesFilesAboveTheSizeLimit) {
  testing::TempFolder folder;
  const std::string at_limit = folder.write("at.toml", std::string(detail::kMaxTomlFileBytes, ' '));
  EXPECT_EQ(read_error(at_limit), "read " + std::to_string(detail::kMaxTomlFileBytes) + " bytes");
  const std::string above = folder.write("above.toml", std::string(detail::kMaxTomlFileBytes + 1, ' '));
  EXPECT_EQ(read_error(above), "TOML file '" + above + "' is larger than 4194304 bytes");
  // A sparse gigabyte is refused from its size alone, without reading it.
  const std::string huge = folder.write("huge.toml", "");
  ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 30), 0);
  EXPECT_EQ(read_error(huge), "TOML file '" + huge + "' is larger than 4194304 bytes");
}

std::string check_error(std::string_view bytes) {
  try {
    detail::check_toml_bytes("f.toml", bytes);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "ok";
}

// a.a.a...: a key of `dots` dots.
std::string dotted(std::size_t dots, const std::string& separator = ".") {
  std::string key = "a";
  for (std::size_t i = 0; i < dots; ++i) key += separator + "a";
  return key;
}

std::string nested(std::size_t levels, const std::string& open = "[", const std::string& close = "]") {
  std::string text = "a = ";
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += "0";
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text + "\n";
}

TEST(CheckTomlBytesTest, RefusesControlCharactersInComments) {
  const std::string line1 = "TOML file 'f.toml' line 1: control character in comment";
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"#\x01\n#\n", line1},
      {"a = 1\n# fine\tstill fine\n#\x7F\n", "TOML file 'f.toml' line 3: control character in comment"},
      {std::string("a = 1 #\0\n", 9), line1},
      {"# lone \r return\n", line1},
      {"#\x1B[0m\n", line1},
      {"# crlf\r\na = 1 # x\r\n", "ok"},
      // A comment ends at its newline.
      {"# c\n\x01", "ok"},
      // Inside strings a '#' starts no comment.
      {"a = \"#\x01\"\n", "ok"},
      {"a = '#\x01'\n", "ok"},
      {"a = \"\"\"\n#\x01\n\"\"\"\n", "ok"},
      {"a = '''\n#\x01\n'''\n", "ok"},
      // An escaped quote does not end a basic string; in a literal string a
      // backslash escapes nothing.
      {"a = \"\\\" #\x01\"\n", "ok"},
      {"a = \"\\\\\" #\x01\n", line1},
      {"a = 'x\\' #\x01\n", line1},
      // Up to two quotes after the closing three belong to the string.
      {"a = \"\"\"x\"\"\"\"\" #\x01\n", line1},
      {"a = '''x''''' #\x01\n", line1},
      {"a = \"\"\"x\\\"\"\" #\x01\"\"\"\n", "ok"},
      // A one-line string left open ends at the newline.
      {"a = \"open\n#\x01\n", "TOML file 'f.toml' line 2: control character in comment"},
      {"a = 'open\n#\x01\n", "TOML file 'f.toml' line 2: control character in comment"},
      // A backslash does not take the newline with it: the string still ends there.
      {"a = \"x\\\n#\x01\n", "TOML file 'f.toml' line 2: control character in comment"},
      // Lines count inside multi-line strings.
      {"a = \"\"\"\n\n\"\"\"\n#\x02\n", "TOML file 'f.toml' line 4: control character in comment"},
      // A line continuation still counts its newline.
      {"a = \"\"\"x\\\ny\"\"\"\n#\x02\n", "TOML file 'f.toml' line 3: control character in comment"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_error(c.bytes), c.expected) << c.bytes;
}

TEST(CheckTomlBytesTest, RefusesNestingDeeperThanTheLimit) {
  const std::string too_deep = "TOML file 'f.toml': arrays and inline tables nested deeper than 128 levels";
  EXPECT_EQ(check_error(nested(128)), "ok");
  EXPECT_EQ(check_error(nested(129)), too_deep);
  EXPECT_EQ(check_error(nested(5000)), too_deep);
  EXPECT_EQ(check_error(nested(64, "[{b=", "}]")), "ok");
  EXPECT_EQ(check_error(nested(65, "[{b=", "}]")), too_deep);
  // Closed levels do not add up.
  std::string siblings;
  for (int i = 0; i < 300; ++i) siblings += nested(100);
  EXPECT_EQ(check_error(siblings), "ok");
  EXPECT_EQ(check_error("[[t]]\n[u]\n" + nested(127)), "ok");
  // Stray closing brackets do not buy depth.
  EXPECT_EQ(check_error("]]]]\n" + nested(129)), too_deep);
  // Brackets in strings and comments do not count, either way.
  const std::string brackets(5000, '[');
  const std::string closers(5000, ']');
  EXPECT_EQ(check_error("a = \"" + brackets + "\"\nb = '" + brackets + "'\n# " + brackets + "\n"), "ok");
  EXPECT_EQ(check_error("a = \"\"\"\n" + brackets + "\n\"\"\"\nb = '''" + brackets + "'''\n"), "ok");
  EXPECT_EQ(check_error("a = [\"" + closers + "\", '" + closers + "', # " + closers + "\n" + nested(128).substr(4) +
                        "]\n"),
            too_deep);
}

TEST(CheckTomlBytesTest, RefusesKeysWithMoreDotsThanTheLimit) {
  const std::string too_deep = "TOML file 'f.toml': dotted keys nested deeper than 128 levels";
  EXPECT_EQ(check_error(dotted(128) + " = 1\n"), "ok");
  EXPECT_EQ(check_error(dotted(129) + " = 1\n"), too_deep);
  EXPECT_EQ(check_error(dotted(129, " . ") + " = 1\n"), too_deep);
  EXPECT_EQ(check_error("[" + dotted(129) + "]\n"), too_deep);
  EXPECT_EQ(check_error("x = {" + dotted(129) + " = 1}\n"), too_deep);
  // Each key counts alone; values hold at most a dot each.
  std::string many;
  for (int i = 0; i < 200; ++i) many += dotted(100) + std::to_string(i) + " = 1.5\n";
  EXPECT_EQ(check_error("[" + dotted(26) + "]\n" + many), "ok");
  std::string floats = "v = [";
  for (int i = 0; i < 500; ++i) floats += "1.5, 07:32:00.25, ";
  EXPECT_EQ(check_error(floats + "]\n"), "ok");
  // Quoted keys and comments hold dots freely.
  EXPECT_EQ(check_error("\"" + dotted(500) + "\" = 1\n'" + dotted(500) + "' = 2 # " + dotted(500) + "\n"), "ok");
}

// A header, the keys on the way and the brackets add up along a value's
// path; toml11 builds, copies and destroys the path recursively.
TEST(CheckTomlBytesTest, RefusesPathsDeeperThanTheLimitSummed) {
  auto too_deep = [](int line) {
    return "TOML file 'f.toml' line " + std::to_string(line) +
           ": tables, arrays and dotted keys nested deeper than 128 levels";
  };
  // {k.k... = {k.k... = ... 1}}: every brace holds a key of `dots` dots.
  auto braces = [](std::size_t levels, std::size_t dots) {
    std::string text = "x = ";
    for (std::size_t i = 0; i < levels; ++i) text += "{" + dotted(dots) + " = ";
    return text + "1" + std::string(levels, '}') + "\n";
  };
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      // A [table] header is its keys' levels, [[array]] one more.
      {"[t]\n" + nested(127), "ok"},
      {"[t]\n" + nested(128), too_deep(2)},
      {"[[t]]\n" + nested(126), "ok"},
      {"[[t]]\n" + nested(127), too_deep(2)},
      {"[" + dotted(126) + "]\n" + dotted(1) + " = 1\n", "ok"},
      {"[" + dotted(126) + "]\n" + dotted(2) + " = 1\n", too_deep(2)},
      {"[" + dotted(27) + "]\nb = 1\n" + dotted(100) + " = 1\n", "ok"},
      {"[" + dotted(28) + "]\nb = 1\n" + dotted(100) + " = 1\n", too_deep(3)},
      // A later header starts again.
      {"[" + dotted(100) + "]\n[t]\n" + nested(127), "ok"},
      // The key holding a bracket counts inside it.
      {dotted(64) + " = " + nested(64).substr(4), "ok"},
      {dotted(65) + " = " + nested(64).substr(4), too_deep(1)},
      {braces(2, 63), "ok"},
      {braces(2, 64), too_deep(1)},
      // About 16,600 levels in 34 KB, each key and brace under the limit.
      {braces(127, 128), too_deep(1)},
      // Only the key before '=' counts: dots in values nest nothing.
      {"[t]\na = " + std::string(127, '[') + "1.5, 07:32:00.25" + std::string(127, ']') + "\n", "ok"},
      {"x = {a = 1.5, " + dotted(127) + " = 1}\n", "ok"},
      {"x = {a = 1, " + dotted(128) + " = 1}\n", too_deep(1)},
      // Reported where first too deep, before a fault further on; a closed
      // value's depth does not stay.
      {"[t]\n" + nested(128) + "#\x01\n", too_deep(2)},
      {"[t]\nb = 1\n" + nested(128) + "\xFF", too_deep(3)},
      {"[t]\na = [\n" + std::string(127, '[') + "\n" + std::string(128, ']') + "\nb = [[1]]\n", too_deep(3)},
      {"[t]\n" + nested(127) + nested(127), "ok"},
      // A bracket or dot limit met in the same value keeps its own message.
      {"[t]\n" + nested(5000), "TOML file 'f.toml': arrays and inline tables nested deeper than 128 levels"},
      {"[t]\n" + dotted(129) + " = 1\n", "TOML file 'f.toml': dotted keys nested deeper than 128 levels"},
      {"x = {" + dotted(129) + " = 1}\n", "TOML file 'f.toml': dotted keys nested deeper than 128 levels"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_error(c.bytes), c.expected) << c.bytes.substr(0, 300);
}

// TOML files are UTF-8; toml11 misreads some invalid bytes (its comment
// recovery looped on one).
TEST(CheckTomlBytesTest, RefusesInvalidUtf8Anywhere) {
  auto invalid = [](int line) { return "TOML file 'f.toml' line " + std::to_string(line) + ": invalid UTF-8"; };
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"#\x80\n#\n", invalid(1)},
      {"a = 1\n# \xC3\x28\n", invalid(2)},
      {"a = \"\xC0\xAF\"\n", invalid(1)},                      // overlong
      {"a = '\xED\xA0\x80'\n", invalid(1)},                    // surrogate
      {"a = \"\"\"\n\n\xF4\x90\x80\x80\"\"\"\n", invalid(3)},  // above U+10FFFF
      {"a = '''\xF5'''\n", invalid(1)},
      {"\xE7\xB4 = 1\n", invalid(1)},  // cut short in a key
      {"a = \"\xE7\xB4", invalid(1)},  // cut short by the end
      // Valid characters of every length, a byte order mark, and a
      // backslash before a multi-byte character (toml11's escape error).
      {"\xEF\xBB\xBF"
       "a = \"\xC3\xA9 \xE7\xB4\xAB\xE5\xBE\xAE \xF0\x9F\x8C\x9F\" # \xE7\xB4\xAB\n",
       "ok"},
      {"a = \"\\\xE7\xB4\xAB\"\nb = '''\xE7\xB4\xAB'''\n", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_error(c.bytes), c.expected) << c.bytes;
}

}  // namespace
}  // namespace quaven::ziwei
