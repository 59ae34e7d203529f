// The name table against what the subsystems define: every definition is placed exactly once,
// and every name the table places has exactly one definition; the start-up refuses a table
// name without one.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/core/errors.hpp"
#include "lib/py/registry.hpp"

using kel::reg::Class;
using kel::reg::Family;
using kel::reg::Step;

namespace {

// Flattens the table one level deep: a submodule's steps follow directly after the step that names
// it, so a search here covers the module and its submodules.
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
  // The family is compared only for functions. For other kinds it is ignored, and callers pass
  // Family::count as a filler.
  for (const Step& s : all_steps())
    if (s.kind == kind && (kind != Step::Function || s.family == f) && std::strcmp(s.name, name) == 0) ++n;
  return n;
}

size_t count_in(std::span<const char* const> order, const char* name) {
  size_t n = 0;
  // The texts are compared, not the pointers, since equal names from different sources need not
  // share an address.
  for (const char* o : order) n += std::strcmp(o, name) == 0;
  return n;
}

std::vector<Class> all_classes() {
  std::vector<Class> v;
  // Relies on the enumerators running from 0 without gaps, with count last; a class added after
  // count would be skipped by every test that uses this list.
  for (int c = 0; c < static_cast<int>(Class::count); ++c) v.push_back(static_cast<Class>(c));
  return v;
}

// The items every subsystem adds to class c (getters and slots).
kel::reg::ClassItems added_items(Class c) {
  kel::reg::ClassItems items;
  for (const auto& p : kel::reg::item_parts())
    if (p.cls == c) p.add(items);
  return items;
}

}  // namespace

TEST(NameTable, EveryDefinedFunctionIsPlacedOnceInItsFamily) {
  // With an empty registry the loop below would pass without checking anything.
  ASSERT_FALSE(kel::reg::function_defs().empty());
  std::map<std::pair<int, std::string>, int> defined;
  for (const auto& d : kel::reg::function_defs()) {
    EXPECT_EQ(placements(Step::Function, d.family, d.def->ml_name), 1u) << "not placed once: " << d.def->ml_name;
    // The key holds the family as well, so one name defined in two families is not taken for a
    // duplicate.
    const int times = ++defined[{int(d.family), d.def->ml_name}];
    EXPECT_EQ(times, 1) << "defined twice: " << d.def->ml_name;
  }
}

TEST(NameTable, EveryPlacedFunctionHasADefinition) {
  for (const Step& s : all_steps())
    if (s.kind == Step::Function) {
      const PyMethodDef* d = kel::reg::find_function(s.family, s.name);
      // This must stop the test, because the next check reads through the pointer.
      ASSERT_NE(d, nullptr) << "no definition: " << s.name;
      EXPECT_STREQ(d->ml_name, s.name);
    }
}

TEST(NameTable, OnlyPolymulStandsTwiceInTheModule) {
  // Counts the module's own steps only, not the flattened list, so a submodule may reuse a module
  // name without upsetting the count.
  std::map<std::string, int> seen;
  for (const Step& s : kel::reg::module_steps())
    if (s.kind != Step::Submodule) ++seen[s.name];
  // The first polymul (mathematics) is replaced by the second (polynomials).
  for (const auto& [name, n] : seen) EXPECT_EQ(n, name == "polymul" ? 2 : 1) << name;
}

TEST(NameTable, EveryClassIsRegisteredAndPlacedOnce) {
  std::map<std::string, int> registered;
  for (const auto& c : kel::reg::class_parts()) {
    // One direction is checked here, from registered classes to the table; the second loop goes
    // from the table back to the registry.
    EXPECT_EQ(placements(Step::Class, Family::count, c.name), 1u) << c.name;
    EXPECT_EQ(++registered[c.name], 1) << "registered twice: " << c.name;
  }
  for (const Step& s : all_steps()) {
    if (s.kind != Step::Class) continue;
    EXPECT_NE(kel::reg::find_class(s.name), nullptr) << "no class: " << s.name;
  }
}

TEST(NameTable, EveryMethodIsPlacedOnceAndEveryPlacedMethodDefinedOnce) {
  for (Class c : all_classes()) {
    // The map is made anew for each class, so different classes may have methods of the same name.
    std::map<std::string, int> defined;
    for (const auto& m : kel::reg::method_defs())
      if (m.cls == c) {
        EXPECT_EQ(count_in(kel::reg::method_order(c), m.def->ml_name), 1u) << "not placed once: " << m.def->ml_name;
        ++defined[m.def->ml_name];
      }
    // Indexing the map creates a missing entry with the value 0, so a placed name without a
    // definition is reported as defined 0 times.
    for (const char* name : kel::reg::method_order(c)) EXPECT_EQ(defined[name], 1) << "defined " << defined[name] << " times: " << name;
    // Methods come only through the registrars, never as added items.
    EXPECT_TRUE(added_items(c).methods.empty());
  }
}

TEST(NameTable, EveryGetterIsPlacedOnceAndEveryPlacedGetterDefinedOnce) {
  for (Class c : all_classes()) {
    std::map<std::string, int> defined;
    // Unlike methods, getters are gathered by letting each subsystem's part add its items for the
    // class.
    for (const PyGetSetDef& g : added_items(c).getsets) {
      EXPECT_EQ(count_in(kel::reg::getter_order(c), g.name), 1u) << g.name;
      ++defined[g.name];
    }
    for (const char* name : kel::reg::getter_order(c)) EXPECT_EQ(defined[name], 1) << name;
  }
}

// The start-up adds the steps in order and stops at a name without a definition, which fails
// the import: a function defined only in another family counts as undefined too.
TEST(NameTable, AStepWithoutADefinitionFailsTheStartUp) {
  // Creating modules and adding functions to them needs a running interpreter.
  if (!Py_IsInitialized()) Py_InitializeEx(0);
  struct Case {
    Step step;
    const char* message;
  };
  const Case cases[] = {
      {{Step::Function, Family::creation, "no_such_function"},
       "the name table places 'no_such_function' without a definition"},
      {{Step::Function, Family::math, "zeros"}, "the name table places 'zeros' without a definition"},
      {{Step::Class, Family::count, "no_such_class"}, "the name table places 'no_such_class' without a definition"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh module; otherwise "zeros" left from an earlier case would satisfy the
    // check below.
    PyObject* m = PyModule_New("probe");
    ASSERT_NE(m, nullptr);
    // The bad step stands between two good ones, so the module shows both that earlier steps took
    // effect and that later ones did not run.
    const Step steps[] = {{Step::Function, Family::creation, "zeros"}, c.step, {Step::Function, Family::creation, "ones"}};
    // Stays empty when nothing is thrown, so a missing refusal fails the comparison of messages.
    std::string refused;
    try {
      kel::reg::add_steps(m, steps);
    } catch (const kel::InternalError& e) {
      refused = e.message;
    }
    EXPECT_EQ(refused, c.message);
    EXPECT_EQ(PyObject_HasAttrString(m, "zeros"), 1);  // the steps before it were added
    EXPECT_EQ(PyObject_HasAttrString(m, "ones"), 0);
    Py_DECREF(m);
  }
  // The same good steps without the bad one must succeed, which shows that the refusals above come
  // from the step in the middle.
  PyObject* m = PyModule_New("probe");
  const Step steps[] = {{Step::Function, Family::creation, "zeros"}, {Step::Function, Family::creation, "ones"}};
  EXPECT_EQ(kel::reg::add_steps(m, steps), 0);
  EXPECT_EQ(PyObject_HasAttrString(m, "ones"), 1);
  Py_DECREF(m);
}
