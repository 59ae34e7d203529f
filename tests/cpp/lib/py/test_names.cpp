// The name table against what the subsystems define: nothing defined goes unplaced, nothing
// is placed twice.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/py/registry.hpp"

using kel::reg::Family;
using kel::reg::Step;

namespace {

std::vector<Step> all_steps() {
  std::vector<Step> v;
  for (const Step& s : kel::reg::module_steps()) {
    v.push_back(s);
    if (s.kind == Step::Submodule)
      for (const Step& t : kel::reg::submodule_steps(s.family)) v.push_back(t);
  }
  return v;
}

size_t placements(Step::Kind kind, Family f, const char* name) {
  size_t n = 0;
  for (const Step& s : all_steps())
    if (s.kind == kind && (kind != Step::Function || s.family == f) && std::strcmp(s.name, name) == 0) ++n;
  return n;
}

size_t count_in(std::span<const char* const> order, const char* name) {
  size_t n = 0;
  for (const char* o : order) n += std::strcmp(o, name) == 0;
  return n;
}

}  // namespace

TEST(NameTable, EveryDefinedFunctionIsPlacedOnceInItsFamily) {
  ASSERT_FALSE(kel::reg::function_parts().empty());
  std::map<std::pair<int, std::string>, int> defined;
  for (const auto& part : kel::reg::function_parts())
    for (const PyMethodDef& d : part.defs) {
      EXPECT_EQ(placements(Step::Function, part.family, d.ml_name), 1u) << d.ml_name;
      const int times = ++defined[{int(part.family), d.ml_name}];
      EXPECT_EQ(times, 1) << "defined twice: " << d.ml_name;
    }
}

TEST(NameTable, OnlyPolymulStandsTwiceInTheModule) {
  std::map<std::string, int> seen;
  for (const Step& s : kel::reg::module_steps())
    if (s.kind != Step::Submodule) ++seen[s.name];
  // The first polymul (mathematics) is replaced by the second (polynomials).
  for (const auto& [name, n] : seen) EXPECT_LE(n, name == "polymul" ? 2 : 1) << name;
}

TEST(NameTable, EveryRegisteredClassIsPlacedOnce) {
  for (const auto& c : kel::reg::class_parts())
    EXPECT_EQ(placements(Step::Class, Family::count, c.name), 1u) << c.name;
}

TEST(NameTable, EveryClassItemIsPlacedOnce) {
  for (auto cls : {kel::reg::Class::ndarray, kel::reg::Class::ndarray_iter}) {
    kel::reg::ClassItems items;
    for (const auto& p : kel::reg::item_parts())
      if (p.cls == cls) p.add(items);
    for (const PyMethodDef& m : items.methods)
      EXPECT_EQ(count_in(kel::reg::method_order(cls), m.ml_name), 1u) << m.ml_name;
    for (const PyGetSetDef& g : items.getsets)
      EXPECT_EQ(count_in(kel::reg::getter_order(cls), g.name), 1u) << g.name;
  }
  for (const char* name : kel::reg::method_order(kel::reg::Class::ndarray))
    EXPECT_EQ(count_in(kel::reg::method_order(kel::reg::Class::ndarray), name), 1u) << name;
}
