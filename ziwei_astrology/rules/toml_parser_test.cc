// The fetched toml11 carries fixes of ours (tools/patches): its comment
// recovery moves on, a parse stops at the first error, and its scanner caches
// are shared by threads. A regression hangs or overflows the stack, so each
// test runs under an alarm.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ziwei_astrology/rules/toml_document.h"

namespace quaven::ziwei {
namespace {

// SIGALRM ends the test binary when a call does not return in time.
class Deadline {
 public:
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

TEST(Toml11Fixes, CommentRecoveryMovesToTheNextLine) {
  const Deadline deadline(10);
  const std::string text = "# one \xFF\n  # two\n\nkey = 1\n";
  auto source = std::make_shared<const std::vector<unsigned char>>(text.begin(), text.end());
  toml::detail::location loc(source, "f.toml");
  const toml::detail::context<toml::type_config> ctx(detail::catalog_toml_spec());
  toml::detail::skip_comment_block(loc, ctx);
  EXPECT_EQ(loc.current(), 'k');
  EXPECT_EQ(loc.line_number(), 4u);
}

// The report of a file whose parse fails: its errors and its text.
struct Failure {
  std::size_t errors = 0;
  std::string what;
};

Failure parse_failure(const std::string& text) {
  try {
    detail::parse_toml_bytes("f.toml", text);
  } catch (const toml::syntax_error& error) {
    return {error.errors().size(), error.what()};
  }
  return {};
}

TEST(Toml11Fixes, ParseStopsAtTheFirstErrorWithItsReportUnchanged) {
  const Deadline deadline(10);
  // Unpatched, each bad array element is reported twice, and every line.
  const Failure one = parse_failure("a = [1, x]\nb = 2\n");
  const Failure two = parse_failure("a = [1, x]\nb = [2, y]\n");
  EXPECT_EQ(one.errors, 1u);
  EXPECT_EQ(two.errors, 1u);
  EXPECT_EQ(two.what, one.what);
  EXPECT_NE(one.what.find(" 1 | a = [1, x]"), std::string::npos) << one.what;
  EXPECT_EQ(two.what.find(" 2 | "), std::string::npos) << two.what;
}

TEST(Toml11Fixes, TextsThatHungOrCrashedTheParserFailAtTheirFirstError) {
  const Deadline deadline(30);
  std::string equals;
  for (int i = 0; i < 2000000; ++i) equals += "=\n";
  const std::string cases[] = {
      // The recovery of an array or inline table reached a '#'.
      "a=[[1[#",
      "junk = [ [1 [ # c\n] ] ]\n",
      "junk = [ {a = 1 { # c\n} } ]\n",
      // After a fault, recovery resumed at "[t]" inside a string and parsed
      // its content: 20,000 brackets, or a key of 300,000 dots.
      "err = 1 x\nnote = \"\"\"\n[t]\nb = " + std::string(20000, '[') + std::string(20000, ']') + "\n\"\"\"\n",
      "junk = 1 \"\"\"\n[t]\na" + std::string(300000, '.') + " = 1\n",
      // Every line an error: 38 s and 4.9 GB to report them all.
      equals,
  };
  for (const std::string& text : cases) {
    const Failure failure = parse_failure(text);
    EXPECT_EQ(failure.errors, 1u) << text.substr(0, 80);
    EXPECT_NE(failure.what.find(" 1 | "), std::string::npos) << failure.what;
    EXPECT_LT(failure.what.size(), 1000u) << text.substr(0, 80);
  }
}

// The scanners are made on a process's first parse, here by several threads
// at once: each must see whole ones, and every parse reads the same values.
TEST(Toml11Fixes, ThreadsThatParseAtOnceFromTheFirstParseAgree) {
  const Deadline deadline(30);
  const std::string text =
      "format_version = 1\n"
      "name = \"caf\\u00e9 \\t\"\nraw = 'a\\b'\nlines = \"\"\"\none\ntwo\"\"\"\n"
      "when = 1979-05-27T07:32:00Z\nhex = 0xff\nratio = -1.5e3\n"
      "[[stars]]\nkey = \"ziwei\"\nvalues = [1, 2, [3, 4], { a.b = true }]\n";
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      for (int round = 0; round < 20; ++round) seen[t] = toml::format(detail::parse_toml_bytes("f.toml", text));
    });
  for (std::thread& thread : threads) thread.join();
  const detail::TomlDocument alone = detail::parse_toml_bytes("f.toml", text);
  EXPECT_EQ(toml::find<std::string>(alone, "name"), "caf\u00e9 \t");
  EXPECT_EQ(toml::find<int>(alone, "hex"), 255);
  for (const std::string& one : seen) EXPECT_EQ(one, toml::format(alone));
}

}  // namespace
}  // namespace quaven::ziwei
