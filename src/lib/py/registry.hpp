// How subsystems contribute to the module and its classes. A function or method registers
// itself where it is defined (KEL_FUNCTION / KEL_METHOD in args.hpp); a subsystem adds the
// getters and slots of a class, and classes, with the macros below. The order in which
// everything is added comes from one table (names.cpp). A family or class name that does not
// exist fails the build; a definition the table does not place, or places twice, fails the
// unit test NameTable.*, and a table name without a definition fails the import as well.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <vector>

namespace kel::reg {

// The families of module functions, one per registration routine or group of the body.
enum class Family : uint8_t {
  creation, math, binmath, arith, compare, logic,  // the module body's own list
  bitwise, statistics, sorting, searching, setops, manipulation, poly, io, buffer, formatting,
  threadpool,      // register_bitwise ... register_threadpool
  indexing, fft,   // the late functions
  random, linalg,  // the submodules
  count
};

// The classes that take registered methods.
enum class Class : uint8_t { ndarray, ndarray_iter, Generator, RandomState, parallel_context, count };

// Items of a class. Methods and getters are put in the table's order; slots are set as given,
// contributions taken in family order.
struct ClassItems {
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getsets;
  std::vector<PyType_Slot> slots;
};

using ItemsFn = void (*)(ClassItems&);  // adds getters and slots
using TypeFn = PyTypeObject* (*)();     // builds (once) or throws py::PyFail

struct FunctionDef {
  Family family;
  const PyMethodDef* def;
};
struct MethodDef {
  Class cls;
  const PyMethodDef* def;
};
struct ItemsPart {
  Class cls;
  Family family;
  ItemsFn add;
};
struct ClassPart {
  const char* name;  // as the table names it
  TypeFn type;
};

// Everything registered, in no particular order (static initialisation fills them).
const std::vector<FunctionDef>& function_defs();
const std::vector<MethodDef>& method_defs();
const std::vector<ItemsPart>& item_parts();
const std::vector<ClassPart>& class_parts();

struct Registrar {
  Registrar(Family f, const PyMethodDef& def);
  Registrar(Class c, const PyMethodDef& def);
  Registrar(Class c, Family f, ItemsFn add);
  Registrar(const char* class_name, TypeFn type);
};

// ---- the table (names.cpp) ------------------------------------------------------------

struct Step {
  enum Kind : uint8_t { Function, Class, Submodule } kind;
  Family family;     // Function: whose definition; Submodule: the family it is filled from
  const char* name;
};

std::span<const Step> module_steps();      // the module body, in order
std::span<const Step> submodule_steps(Family f);  // random, linalg
std::span<const char* const> method_order(Class c);
std::span<const char* const> getter_order(Class c);

// The definition of `name` in family f, or nullptr when none is registered.
const PyMethodDef* find_function(Family f, const char* name);
// The type builder registered for `name`, or nullptr.
TypeFn find_class(const char* name);

// Adds the steps to module m in their order, each submodule filled from its own steps
// (module.cpp). A name without a definition throws InternalError; a failure of the
// interpreter returns -1 with its exception set.
int add_steps(PyObject* m, std::span<const Step> steps);

}  // namespace kel::reg

#define KEL_REG_CAT2_(a, b) a##b
#define KEL_REG_CAT_(a, b) KEL_REG_CAT2_(a, b)
// In an entries file:
//   KEL_REGISTER_ITEMS(ndarray, statistics, add_items);   void add_items(reg::ClassItems&)
//   KEL_REGISTER_CLASS("Generator", generator_type);      PyTypeObject* generator_type()
#define KEL_REGISTER_ITEMS(cls, family, fn)                                                              \
  static const ::kel::reg::Registrar KEL_REG_CAT_(kel_registrar_, __LINE__){::kel::reg::Class::cls,      \
                                                                            ::kel::reg::Family::family, (fn)}
#define KEL_REGISTER_CLASS(name, fn) \
  static const ::kel::reg::Registrar KEL_REG_CAT_(kel_registrar_, __LINE__){(name), (fn)}
