// Out-of-memory paths of the rules layer. This binary replaces the global
// operator new so that a chosen allocation throws std::bad_alloc; each test
// walks that choice over every allocation a load makes, and every such load
// must end in std::bad_alloc: no abort, no RuleLoadError, no other exception.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"
#include "ziwei_astrology/rules/module_documents.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/test_files.h"
#include "ziwei_astrology/rules/toml_document.h"

namespace {

// Every allocation so far.
long allocations_made = 0;

// Allocations left before the failing one; 0 when none is armed. Tests run
// on one thread.
long allocations_until_failure = 0;
bool failure_reached = false;

// The walk over a process's first catalog load: toml11 builds its syntax
// caches once per process, so a walk that reran the load in one process would
// meet them built after its first run. Instead, each allocation of one load
// forks a child in which that allocation fails, and the parent carries on
// with its own. A few children run at once, since each costs a fork, an
// unwinding and an exit.
constexpr int kChildrenAtOnce = 2;

struct WalkChild {
  pid_t pid;
  long allocation;
};

struct ForkWalk {
  long allocations = 0;
  WalkChild running[kChildrenAtOnce] = {};  // oldest first
  int running_count = 0;
  long wrong_endings = 0;  // children that did not end in std::bad_alloc
  long first_wrong = 0;    // the lowest allocation among them
  int first_wrong_status = 0;
  bool fork_failed = false;
};
ForkWalk* fork_walk = nullptr;
bool in_walk_child = false;

// A walk child's exit status; a child that aborts is killed by SIGABRT.
enum Ending : int { kBadAlloc = 0, kCompleted, kRuleLoadError, kOtherException, kForeignException };

void reap_oldest_child(ForkWalk& walk) noexcept {
  const WalkChild child = walk.running[0];
  for (int i = 1; i < walk.running_count; ++i) walk.running[i - 1] = walk.running[i];
  --walk.running_count;
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kBadAlloc) return;
  if (walk.wrong_endings++ == 0 || child.allocation < walk.first_wrong) {
    walk.first_wrong = child.allocation;
    walk.first_wrong_status = status;
  }
}

void reap_every_child(ForkWalk& walk) noexcept {
  while (walk.running_count > 0) reap_oldest_child(walk);
}

// True in the child, whose allocation then fails.
bool fails_in_a_child() noexcept {
  ForkWalk& walk = *fork_walk;
  ++walk.allocations;
  if (walk.running_count == kChildrenAtOnce) reap_oldest_child(walk);
  const pid_t child = fork();
  if (child == 0) {
    fork_walk = nullptr;
    in_walk_child = true;
    // Past the first few wrong endings, an abort's report is only noise.
    if (walk.wrong_endings >= 3) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
    }
    return true;
  }
  if (child < 0) {
    walk.fork_failed = true;
    fork_walk = nullptr;
    return false;
  }
  walk.running[walk.running_count++] = {child, walk.allocations};
  return false;
}

}  // namespace

void* operator new(std::size_t size) {
  ++allocations_made;
  if (fork_walk != nullptr && fails_in_a_child()) throw std::bad_alloc();
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) {
    failure_reached = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Under AddressSanitizer the array forms don't pass through operator new.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quaven::ziwei {
namespace {

// How `op` ended, with the text of any exception but std::bad_alloc.
struct Ended {
  Ending ending = kCompleted;
  std::string what;
};

template <typename Op>
Ended run_to_its_end(Op op) {
  try {
    op();
  } catch (const std::bad_alloc&) {
    return {kBadAlloc, ""};
  } catch (const RuleLoadError& error) {
    return {kRuleLoadError, error.what()};
  } catch (const std::exception& error) {
    return {kOtherException, error.what()};
  } catch (...) {
    return {kForeignException, ""};
  }
  return {kCompleted, ""};
}

std::string describe(Ending ending, const std::string& what = "") {
  const std::string text = what.empty() ? "" : ": " + what;
  switch (ending) {
    case kBadAlloc:
      return "std::bad_alloc";
    case kCompleted:
      return "no exception";
    case kRuleLoadError:
      return "RuleLoadError" + text;
    case kOtherException:
      return "another exception" + text;
    case kForeignException:
      return "an exception not derived from std::exception";
  }
  return "exit status " + std::to_string(ending);
}

// A walk child's wait status.
std::string describe_status(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status)) return "wait status " + std::to_string(status);
  return describe(static_cast<Ending>(WEXITSTATUS(status)));
}

// Runs `op` once with the first allocation failing, once with the second,
// and so on, until a run makes fewer allocations than the one set to fail.
// Every failing run must end in std::bad_alloc; `succeeded` checks the last
// run.
template <typename Op, typename Succeeded>
void expect_bad_alloc_at_each_allocation(Op op, Succeeded succeeded) {
  for (long n = 1; n < 100000; ++n) {
    failure_reached = false;
    allocations_until_failure = n;
    const Ended ended = run_to_its_end(op);
    allocations_until_failure = 0;
    if (!failure_reached) {
      EXPECT_GT(n, 1) << "the operation allocates nothing";
      EXPECT_EQ(ended.ending, kCompleted) << describe(ended.ending, ended.what);
      succeeded();
      return;
    }
    if (ended.ending != kBadAlloc) {
      ADD_FAILURE() << "allocation " << n << " failed, and the operation ended in "
                    << describe(ended.ending, ended.what);
      return;
    }
  }
  ADD_FAILURE() << "the operation never ran through";
}

// The smallest catalog that loads, in five files with short names and no
// blanks: toml11 allocates for every value and blank it scans and copies the
// file name into every region, and the walk forks once per allocation. It
// holds a table header, inline tables and arrays, so that the scanners of
// each are built.
std::map<std::string, std::string> tiny_profile_files() {
  const std::string v1 = "format_version=1\n";
  std::string sihua = v1 + "sihua=[";
  for (const char* stem : {"jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"})
    sihua += "{stem=\"" + std::string(stem) + "\",lu=\"a\",quan=\"a\",ke=\"a\",ji=\"a\"},";
  return {
      {"m.toml",
       v1 + "stars=\"s.toml\"\nplacement_rules=\"p.toml\"\nbrightness_rules=\"b.toml\"\nsihua_rules=\"h.toml\"\n"},
      {"s.toml", v1 + "natal_stars=[{key=\"a\",category=\"major\"}]\nflow_stars=[]\n"},
      {"p.toml", v1 + "[[placements]]\nstar=\"a\"\ninputs=[\"birth.gender\"]\nshape=[2]\npositions=[0,6]\n"},
      {"b.toml", v1 + "brightness=[{star=\"a\",values=[0,1,2,3,4,5,6,-1,0,1,2,3]}]\n"},
      {"h.toml", sihua + "]\n"},
  };
}

// Walks the first catalog load of the profile in the current folder; the
// verdict starts with "every one of" when each failed allocation ended in
// std::bad_alloc. The walk's children exit inside.
std::string walk_first_catalog_load() {
  ForkWalk walk;
  std::shared_ptr<const detail::ZiweiCatalogSnapshot> snapshot;
  fork_walk = &walk;
  const Ended ended = run_to_its_end([&] { snapshot = load_catalog_snapshot("m.toml"); });
  fork_walk = nullptr;
  if (in_walk_child) {
    if (ended.ending != kBadAlloc)
      std::fprintf(stderr, "allocation %ld failed: %s\n", walk.allocations, describe(ended.ending, ended.what).c_str());
    _exit(ended.ending);
  }
  reap_every_child(walk);

  std::string verdict;
  if (walk.fork_failed) {
    verdict = "fork failed after allocation " + std::to_string(walk.allocations);
  } else if (ended.ending != kCompleted || snapshot == nullptr || snapshot->star_registry.size() != 1) {
    verdict = "the load without a failure ended in " + describe(ended.ending, ended.what);
  } else if (walk.wrong_endings > 0) {
    verdict = std::to_string(walk.wrong_endings) + " of " + std::to_string(walk.allocations) +
              " failed allocations ended otherwise; the first, allocation " + std::to_string(walk.first_wrong) +
              ", in " + describe_status(walk.first_wrong_status);
  } else {
    // A later load skips the caches: fewer allocations show that the walk
    // met them unbuilt.
    const long before = allocations_made;
    load_catalog_snapshot("m.toml");
    const long later = allocations_made - before;
    if (later >= walk.allocations)
      verdict = "the walked load (" + std::to_string(walk.allocations) +
                " allocations) was not the first: a later one makes " + std::to_string(later);
    else
      verdict = "every one of " + std::to_string(walk.allocations) + " failed allocations ended in std::bad_alloc";
  }
  return verdict;
}

// Runs in a process that has parsed no TOML yet and exits: 0 when the walk
// found nothing wrong.
[[noreturn]] void exit_after_first_load_walk() {
  std::string verdict = "cannot enter the profile's folder";
  {
    const testing::TempFolder folder;
    for (const auto& [name, content] : tiny_profile_files()) folder.write(name, content);
    if (chdir(folder.path().c_str()) == 0) {
      verdict = walk_first_catalog_load();
      if (chdir("/") != 0) verdict = "cannot leave the profile's folder";
    }
  }
  std::fprintf(stderr, "first catalog load: %s\n", verdict.c_str());
  _exit(verdict.rfind("every one of ", 0) == 0 ? 0 : 1);
}

TEST(RulesOutOfMemory, FirstCatalogLoadOfAProcessThrowsBadAlloc) {
  // A fresh copy of this binary runs the walk, whatever ran here before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_after_first_load_walk(), ::testing::ExitedWithCode(0),
              "first catalog load: every one of [0-9]+ failed allocations ended in std::bad_alloc");
}

TEST(RulesOutOfMemory, TomlFileReadThrowsBadAlloc) {
  // toml11 reads a string with escapes through a temporary copy, and a float
  // through a string stream.
  const testing::TempFolder folder;
  const std::string path = folder.write("f.toml", "[t]\nk=[\"\\tb\\u00e9\",2.5]\n");
  // Built syntax caches keep the walk's runs alike; the first-load test
  // walks them unbuilt.
  detail::parse_toml_file(path);
  detail::TomlDocument document;
  const auto parsed = [&] {
    const detail::TomlDocument& k = document.at("t").at("k");
    EXPECT_EQ(k.at(0).as_string(), "\tb\xC3\xA9");
    EXPECT_EQ(k.at(1).as_floating(), 2.5);
  };
  expect_bad_alloc_at_each_allocation([&] { document = detail::parse_toml_file(path); }, parsed);
}

// Numbers in every document that reads them, one of them longer than the
// number conversion's first buffer.
ZiweiModuleSource module_with_numbers() {
  ZiweiModuleSource source;
  source.label = "numbers";
  source.stars_json = R"([{"key":"a","rule":{"type":"constant","value":1}}])";
  source.flow_json = R"([{"key":"f","rule":{"type":"constant","value":2},"brightness":[0,1,2,3,4,5,6,-1,0,1,2,3]}])";
  source.brightness_json = R"({"a":[3.0000000000000000000000000000000000000000e0,0,0,0,0,0,0,0,0,0,0,-1]})";
  source.sihua_json = R"({"jia":{"lu":0,"quan":1,"ke":"a","ji":65534}})";
  source.masters_json =
      R"({"shen_zhu":{"boundary":"solar","table":{"0":0,"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9,"10":10,"11":11}}})";
  return source;
}

TEST(RulesOutOfMemory, JsonModuleLoadThrowsBadAlloc) {
  const ZiweiModuleSource source = module_with_numbers();
  ZiweiRuleModule module;
  const auto loaded = [&] {
    const detail::ZiweiRuleModuleData& data = module.data();
    EXPECT_EQ(data.brightness.at("a")[0], 3);
    EXPECT_EQ(data.brightness.at("f")[7], -1);
    EXPECT_EQ(data.sihua.at("jia").refs[3].id, 65534);
    EXPECT_EQ(data.masters.body[11].id, 11);
  };
  expect_bad_alloc_at_each_allocation([&] { module = load_json_rule_module(source); }, loaded);
}

}  // namespace
}  // namespace quaven::ziwei
