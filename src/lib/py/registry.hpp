// How subsystems contribute to the module and its classes. A subsystem's entries file
// registers its functions under its family, and its class items and classes, with the macros
// below; the order in which everything is added comes from one table (names.cpp). A family
// name that does not exist fails the build; a defined function or class item that the table
// does not place, or places twice, fails the unit test NameTable.*.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <vector>

namespace kel::reg {

using Functions = std::span<const PyMethodDef>;

// The families of module functions, one per registration routine or group of the body.
enum class Family : uint8_t {
  creation, math, binmath, arith, compare, logic,  // the module body's own list
  bitwise, statistics, sorting, searching, setops, manipulation, poly, io, buffer, formatting,
  threadpool,      // register_bitwise ... register_threadpool
  indexing, fft,   // the late functions
  random, linalg,  // the submodules
  count
};

// Items a subsystem adds to a class. Methods and getters are put in the table's order;
// slots are set as given, contributions taken in family order.
struct ClassItems {
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getsets;
  std::vector<PyType_Slot> slots;
};

enum class Class : uint8_t { ndarray, ndarray_iter };

using ItemsFn = void (*)(ClassItems&);
using TypeFn = PyTypeObject* (*)();  // builds (once) or throws py::PyFail

struct FunctionsPart {
  Family family;
  Functions defs;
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
const std::vector<FunctionsPart>& function_parts();
const std::vector<ItemsPart>& item_parts();
const std::vector<ClassPart>& class_parts();

struct Registrar {
  Registrar(Family f, Functions defs);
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

// The definition of `name` in family f, or nullptr when no built subsystem defines it.
const PyMethodDef* find_function(Family f, const char* name);
// The type builder registered for `name`, or nullptr.
TypeFn find_class(const char* name);

}  // namespace kel::reg

#define KEL_REG_CAT2_(a, b) a##b
#define KEL_REG_CAT_(a, b) KEL_REG_CAT2_(a, b)
// In an entries file, after the definitions:
//   KEL_REGISTER_FUNCTIONS(statistics, kDefs);            a span or array of PyMethodDef
//   KEL_REGISTER_DEF(statistics, sum);                    the one definition sum_def
//   KEL_REGISTER_ITEMS(ndarray, statistics, add_items);   void add_items(reg::ClassItems&)
//   KEL_REGISTER_CLASS("Generator", generator_type);      PyTypeObject* generator_type()
#define KEL_REGISTER_FUNCTIONS(family, defs) \
  static const ::kel::reg::Registrar KEL_REG_CAT_(kel_registrar_, __LINE__){::kel::reg::Family::family, (defs)}
// One definition by its identifier: KEL_REGISTER_DEF(logic, logical_and) after KEL_FUNCTION(logical_and, ...).
#define KEL_REGISTER_DEF(family, ident) KEL_REGISTER_FUNCTIONS(family, ::kel::reg::Functions(&ident##_def, 1))
#define KEL_REGISTER_ITEMS(cls, family, fn)                                                              \
  static const ::kel::reg::Registrar KEL_REG_CAT_(kel_registrar_, __LINE__){::kel::reg::Class::cls,      \
                                                                            ::kel::reg::Family::family, (fn)}
#define KEL_REGISTER_CLASS(name, fn) \
  static const ::kel::reg::Registrar KEL_REG_CAT_(kel_registrar_, __LINE__){(name), (fn)}

namespace kel::py {
// Adds functions or a class to a module, appending each name to its __all__.
int add_module_functions(PyObject* m, reg::Functions fs);
int add_module_class(PyObject* m, PyTypeObject* t);
}  // namespace kel::py
