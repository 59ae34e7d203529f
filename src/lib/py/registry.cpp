#include "lib/py/registry.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

namespace kel::reg {

namespace {
// Filled during static initialisation only, read afterwards.
std::vector<FunctionDef>& functions_store() {
  static std::vector<FunctionDef> v;
  return v;
}
std::vector<MethodDef>& methods_store() {
  static std::vector<MethodDef> v;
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

// Family and name as one key: the family's number, then the name.
std::string function_key(Family f, const char* name) { return std::string(1, static_cast<char>(f)) + name; }
}  // namespace

const std::vector<FunctionDef>& function_defs() { return functions_store(); }
const std::vector<MethodDef>& method_defs() { return methods_store(); }
const std::vector<ItemsPart>& item_parts() { return items_store(); }
const std::vector<ClassPart>& class_parts() { return classes_store(); }

Registrar::Registrar(Family f, const PyMethodDef& def) { functions_store().push_back({f, &def}); }
Registrar::Registrar(Class c, const PyMethodDef& def) { methods_store().push_back({c, &def}); }
Registrar::Registrar(Class c, Family f, ItemsFn add) { items_store().push_back({c, f, add}); }
Registrar::Registrar(const char* name, TypeFn type) { classes_store().push_back({name, type}); }

const PyMethodDef* find_function(Family f, const char* name) {
  // Built on first use, after static initialisation has registered everything; a name
  // registered twice keeps its first definition (NameTable.* refuses that).
  static const std::unordered_map<std::string, const PyMethodDef*> index = [] {
    std::unordered_map<std::string, const PyMethodDef*> m;
    for (const FunctionDef& d : function_defs()) m.emplace(function_key(d.family, d.def->ml_name), d.def);
    return m;
  }();
  const auto it = index.find(function_key(f, name));
  return it == index.end() ? nullptr : it->second;
}

TypeFn find_class(const char* name) {
  for (const ClassPart& c : class_parts())
    if (std::strcmp(c.name, name) == 0) return c.type;
  return nullptr;
}

}  // namespace kel::reg
