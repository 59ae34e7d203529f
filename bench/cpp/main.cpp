// kel_bench: every C++ benchmark case in one program.
//   kel_bench --list        one case name per line
//   kel_bench [NAME...]     runs the cases named (none: all); a name may be a prefix of case
//                           names, e.g. "sorting/" for every case of that area
// Exits non-zero when a case throws, a check of its results fails, or a name selects nothing.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fft/fft_internal.hpp"
#include "lib/core/targets.hpp"
#include "threadpool/pool.hpp"

#include "registry.hpp"

namespace {

// Every case starts from the same process state, whatever the case before it changed.
struct State {
  size_t cheap = kel::ParallelThresholds::cheap();
  size_t medium = kel::ParallelThresholds::medium();
  size_t expensive = kel::ParallelThresholds::expensive();

  void restore() const {
    kel::ParallelThresholds::set_cheap(cheap);
    kel::ParallelThresholds::set_medium(medium);
    kel::ParallelThresholds::set_expensive(expensive);
    kel::targets::testing::release();
    if (kel::pool::worker_count(*kel::pool::get_global_pool()) != kel::pool::default_num_threads())
      kel::pool::rebuild_global_pool(kel::pool::default_num_threads());
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::Case> all = bench::cases();
  std::sort(all.begin(), all.end(), [](const bench::Case& a, const bench::Case& b) { return a.name < b.name; });
  std::vector<std::string_view> names(argv + 1, argv + argc);
  if (names.size() == 1 && names[0] == "--list") {
    for (const bench::Case& c : all) std::printf("%s\n", c.name.c_str());
    return 0;
  }

  // Selection first: an unknown name runs nothing.
  std::vector<const bench::Case*> chosen;
  bool unknown = false;
  for (std::string_view n : names) {
    bool any = false;
    for (const bench::Case& c : all)
      if (std::string_view(c.name).starts_with(n)) {
        any = true;
        if (std::find(chosen.begin(), chosen.end(), &c) == chosen.end()) chosen.push_back(&c);
      }
    if (!any || n.starts_with("-")) {
      std::fprintf(stderr, "kel_bench: no case named %.*s (kel_bench --list shows them)\n", int(n.size()), n.data());
      unknown = true;
    }
  }
  if (unknown) return 2;
  if (names.empty())
    for (const bench::Case& c : all) chosen.push_back(&c);

  const State start;
  std::vector<std::string> failed;
  for (const bench::Case* c : chosen) {
    bench::current = c->name;
    bench::note(c->name);
    const int before = bench::failures;
    try {
      c->run();
    } catch (const std::exception& e) {
      std::printf("case failed: %s: %s\n", c->name.c_str(), e.what());
      ++bench::failures;
    } catch (...) {
      std::printf("case failed: %s: an exception\n", c->name.c_str());
      ++bench::failures;
    }
    std::fflush(stdout);
    if (bench::failures != before) failed.push_back(c->name);
    start.restore();
  }
  if (failed.empty()) return 0;
  std::fprintf(stderr, "kel_bench: %zu case(s) failed:", failed.size());
  for (const std::string& f : failed) std::fprintf(stderr, " %s", f.c_str());
  std::fprintf(stderr, "\n");
  return 1;
}
