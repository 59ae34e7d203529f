#include "lib/py/registry.hpp"

#include <cstring>

namespace kel::reg {

namespace {
// Filled during static initialisation only, read afterwards.
std::vector<FunctionsPart>& functions_store() {
  static std::vector<FunctionsPart> v;
  return v;
}
std::vector<ItemsPart>& items_store() {
  static std::vector<ItemsPart> v;
  return v;
}
std::vector<ClassPart>& classes_store() {
  static std::vector<ClassPart> v;
  return v;
}
}  // namespace

const std::vector<FunctionsPart>& function_parts() { return functions_store(); }
const std::vector<ItemsPart>& item_parts() { return items_store(); }
const std::vector<ClassPart>& class_parts() { return classes_store(); }

Registrar::Registrar(Family f, Functions defs) { functions_store().push_back({f, defs}); }
Registrar::Registrar(Class c, Family f, ItemsFn add) { items_store().push_back({c, f, add}); }
Registrar::Registrar(const char* name, TypeFn type) { classes_store().push_back({name, type}); }

const PyMethodDef* find_function(Family f, const char* name) {
  for (const FunctionsPart& p : function_parts())
    if (p.family == f)
      for (const PyMethodDef& d : p.defs)
        if (std::strcmp(d.ml_name, name) == 0) return &d;
  return nullptr;
}

TypeFn find_class(const char* name) {
  for (const ClassPart& c : class_parts())
    if (std::strcmp(c.name, name) == 0) return c.type;
  return nullptr;
}

}  // namespace kel::reg
