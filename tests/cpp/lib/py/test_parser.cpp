// Argument-parsing messages of the binding layer, checked on an embedded interpreter.
#include <gtest/gtest.h>

#include <string>

#include "lib/py/py.hpp"

namespace {

// Entry points defined like the module's functions but kept out of its registry.
#define PROBE(ident, sigline)                                                  \
  KEL_ENTRY_DEF_(ident, #ident, sigline, "", "", KEL_FASTCALL_FLAGS_)          \
  static PyObject* ident##_impl([[maybe_unused]] ::kel::py::Args& args)

PROBE(probe, "probe(x1, x2)") { return PyLong_FromSize_t(args.has(0) + args.has(1)); }
PROBE(probe_defaults, "probe_defaults(a, b=1, c=None)") {
  return PyLong_FromLong(args.has(2) ? 1 : 0);
}
PROBE(probe_kwonly, "probe_kwonly(*xi, indexing='xy')") {
  return PyLong_FromSize_t(args.varargs().size());
}
PROBE(probe_one, "probe_one(x)") { return PyFloat_FromDouble(args.f64(0)); }
PROBE(probe_flag, "probe_flag(flag)") { return PyBool_FromLong(args.boolean(0)); }
// A signature the parser refuses: more parameters than an Args holds.
PROBE(probe_wide, "probe_wide(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q)") { return PyLong_FromLong(0); }
// An entry reading a slot past its one parameter.
PROBE(probe_past, "probe_past(x)") { return PyBool_FromLong(args.has(1)); }

class Interp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }
  PyObject* fn(const PyMethodDef& d) {
    PyObject* f = PyCMethod_New(const_cast<PyMethodDef*>(&d), nullptr, nullptr, nullptr);
    EXPECT_NE(f, nullptr);
    return f;
  }
  // Calls f(*args, **kwargs) from Python source and returns "Type: message" or "ok:<repr>".
  std::string call(const PyMethodDef& d, const char* arglist) {
    PyObject* g = PyDict_New();
    PyDict_SetItemString(g, "__builtins__", PyEval_GetBuiltins());
    PyObject* f = fn(d);
    PyDict_SetItemString(g, "f", f);
    std::string src = std::string("def run():\n  try:\n    return 'ok:' + repr(f(") + arglist +
                      "))\n  except BaseException as e:\n"
                      "    return type(e).__name__ + ': ' + str(e) + ''.join('|' + n for n in getattr(e, '__notes__', []))\n"
                      "r = run()\n";
    PyObject* res = PyRun_String(src.c_str(), Py_file_input, g, g);
    std::string out = "<python failed>";
    if (res) {
      out = PyUnicode_AsUTF8(PyDict_GetItemString(g, "r"));
      Py_DECREF(res);
    } else {
      PyErr_Print();
    }
    Py_DECREF(f);
    Py_DECREF(g);
    return out;
  }
};

TEST_F(Interp, CountAndKeywordMessages) {
  EXPECT_EQ(call(probe_def, "1, 2"), "ok:2");
  EXPECT_EQ(call(probe_def, "1, 2, 3"), "TypeError: probe() takes 2 positional arguments but 3 were given");
  EXPECT_EQ(call(probe_def, "1"), "TypeError: probe() missing 1 required positional argument: 'x2'");
  EXPECT_EQ(call(probe_def, ""), "TypeError: probe() missing 2 required positional arguments: 'x1' and 'x2'");
  EXPECT_EQ(call(probe_def, "1, x3=2"), "TypeError: probe() got an unexpected keyword argument 'x3'");
  EXPECT_EQ(call(probe_def, "1, x1=2"), "TypeError: probe() got multiple values for argument 'x1'");
  EXPECT_EQ(call(probe_def, "x2=1, x1=2"), "ok:2");
  EXPECT_EQ(call(probe_defaults_def, "1, 2, 3, 4"),
            "TypeError: probe_defaults() takes from 1 to 3 positional arguments but 4 were given");
  EXPECT_EQ(call(probe_defaults_def, "b=2"), "TypeError: probe_defaults() missing 1 required positional argument: 'a'");
  EXPECT_EQ(call(probe_one_def, "1, 2"), "TypeError: probe_one() takes 1 positional argument but 2 were given");
}

TEST_F(Interp, NoneDefaultIsAbsentAndVarargs) {
  EXPECT_EQ(call(probe_defaults_def, "1, c=None"), "ok:0");
  EXPECT_EQ(call(probe_defaults_def, "1, c=5"), "ok:1");
  EXPECT_EQ(call(probe_kwonly_def, "1, 2, 3, indexing='ij'"), "ok:3");
  EXPECT_EQ(call(probe_kwonly_def, "1, index='ij'"), "TypeError: probe_kwonly() got an unexpected keyword argument 'index'");
}

TEST_F(Interp, ConversionFailuresCarryTheParameterNote) {
  EXPECT_EQ(call(probe_one_def, "'a'"), "TypeError: must be real number, not str|while processing 'x'");
  EXPECT_EQ(call(probe_one_def, "True"), "ok:1.0");
  EXPECT_EQ(call(probe_flag_def, "1"), "TypeError: 'int' object is not an instance of 'bool'|while processing 'flag'");
  EXPECT_EQ(call(probe_flag_def, "None"), "TypeError: 'None' is not an instance of 'bool'|while processing 'flag'");
}

// The signature is parsed on the first call, inside the entry's guard: its failure is raised as
// the module's InternalError, on every call, instead of unwinding into the interpreter.
TEST_F(Interp, ASignatureFailureIsRaised) {
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(probe_wide_def, "1"), "InternalError: too many parameters in a signature");
}

// Against the debug interpreter a slot index past the parameters is refused; elsewhere the
// check is compiled out.
TEST_F(Interp, ASlotPastTheParametersIsRefusedInDebugBuilds) {
#ifdef Py_DEBUG
  EXPECT_EQ(call(probe_past_def, "1"), "InternalError: argument slot past the signature's parameters");
#else
  GTEST_SKIP() << "checked in builds against the debug interpreter";
#endif
}

TEST_F(Interp, DocstringCarriesTheSignature) {
  EXPECT_STREQ(probe_defaults_def.ml_doc, "probe_defaults(a, b=1, c=None)\n--\n\n");
}

}  // namespace
