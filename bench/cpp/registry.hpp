// The case registry of kel_bench and the lines a case prints.
//
// A case registers itself where it is defined:
//   KEL_BENCH_CASE("sorting/sort_speed") { ... bench::row("n=1000", ours, limit, "goal.id"); }
// Output, one line each: "row<TAB>case/label<TAB>seconds<TAB>limit_seconds<TAB>goal_id" for a
// figure (its ratio is seconds / limit_seconds), "note<TAB>text" for a heading; any other line
// is free text.
#pragma once

#include <cstdio>
#include <format>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timing.hpp"

namespace bench {

using CaseFn = void (*)();

struct Case {
  std::string name;
  CaseFn run;
};

// Filled by the static initialisers of every case file, so a function-local table.
inline std::vector<Case>& cases() {
  static std::vector<Case> table;
  return table;
}

inline bool register_case(const char* name, CaseFn run) {
  cases().push_back(Case{name, run});
  return true;
}

// The case being run, the prefix of its row labels, and whether a check of it failed.
inline std::string current;
inline int failures = 0;

inline void line(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// One figure: `seconds` against `limit` measured in the same run; goal empty when none.
inline void row(std::string_view label, double seconds, double limit, std::string_view goal = "") {
  line(std::format("row\t{}/{}\t{:.9g}\t{:.9g}\t{}\n", current, label, seconds, limit, goal));
}

inline void note(std::string_view text) { line(std::format("note\t{}\n", text)); }

// Free text (context figures that are not set against a limit).
template <class... A>
void text(std::format_string<A...> f, A&&... a) {
  line(std::format(f, std::forward<A>(a)...) + "\n");
}

// A check of results: the case goes on, but the run ends non-zero.
inline void check(bool ok, std::string_view what) {
  if (ok) return;
  ++failures;
  line(std::format("check failed: {}: {}\n", current, what));
}

}  // namespace bench

#define KEL_BENCH_CAT2(a, b) a##b
#define KEL_BENCH_CAT(a, b) KEL_BENCH_CAT2(a, b)
#define KEL_BENCH_CASE_AT(name, id)                                                            \
  static void KEL_BENCH_CAT(kel_bench_case_, id)();                                            \
  [[maybe_unused]] static const bool KEL_BENCH_CAT(kel_bench_registered_, id) =                \
      ::bench::register_case(name, KEL_BENCH_CAT(kel_bench_case_, id));                        \
  static void KEL_BENCH_CAT(kel_bench_case_, id)()
#define KEL_BENCH_CASE(name) KEL_BENCH_CASE_AT(name, __COUNTER__)
