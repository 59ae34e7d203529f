/*
 * Connects the C++ array code to the Python C API: it guards arrays with an atomic borrow count,
 * turns C++ failures into Python exceptions, wraps results as Python objects and parses call
 * arguments. A call enters through dispatch, which fills the argument slots and runs the
 * implementation; the converters the implementation calls read those slots and take borrows.
 * Errors set the interpreter's indicator and throw PyFail, which dispatch catches and turns into a
 * null return. The state shared between threads is the borrow count in each array and the
 * exception class made on first use.
 */
#include "lib/py/binding.hpp"

#include <cstdio>
#include <thread>

namespace kel {

// The file and line travel with the exception so that translate_current_exception can print them.
void internal_failure(std::string message, const char* file, int line) {
  throw InternalError{std::move(message), file, line};
}

}  // namespace kel

namespace kel::py {

// The count is 0 when free, n for n shared borrows and -1 for an exclusive one. With two readers
// it goes from 2 to 3; at -1 the call fails at once and does not wait.
bool try_borrow_shared(std::atomic<int64_t>& w) {
  int64_t v = w.load(std::memory_order_relaxed);
  for (;;) {
    if (v == -1) return false;
    // A failed exchange reloads v, so the next round tests the fresh value for -1 before adding to
    // it.
    if (w.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
}

bool try_borrow_exclusive(std::atomic<int64_t>& w) {
  int64_t zero = 0;
  // Succeeds only from 0, so a single reader is enough to refuse it. The strong form matters as
  // there is no retry: a weak exchange may fail spuriously and report a free array as borrowed.
  return w.compare_exchange_strong(zero, -1, std::memory_order_acquire, std::memory_order_relaxed);
}

// ---- errors -----------------------------------------------------------------------------

PyObject* internal_error_type() {
  static std::atomic<PyObject*> type{nullptr};
  static PyMutex mu = {0};
  PyObject* t = type.load(std::memory_order_acquire);
  if (t) return t;
  // Creating the class can run the collector and so other threads; PyMutex detaches from
  // the interpreter while it waits, where a plain once-flag would hold it and deadlock.
  PyMutex_Lock(&mu);
  // Another thread may have created the class while this one waited for the lock.
  t = type.load(std::memory_order_acquire);
  if (!t) {
    // An error may already be pending when this is called; it is set aside while the class is made
    // and put back afterwards.
    PyObject* pending = PyErr_GetRaisedException();
    t = PyErr_NewException("kel_core.InternalError", PyExc_BaseException, nullptr);
    if (!t) PyErr_Clear();
    PyErr_SetRaisedException(pending);
    // On failure nothing is stored, so a later call tries again; translate_current_exception falls
    // back to SystemError for a null result.
    if (t) type.store(t, std::memory_order_release);
  }
  PyMutex_Unlock(&mu);
  return t;
}

void set_error(const ApiError& e) {
  PyObject* t = PyExc_ValueError;
  switch (e.kind) {
    case ErrKind::Value: t = PyExc_ValueError; break;
    case ErrKind::Type: t = PyExc_TypeError; break;
    case ErrKind::Index: t = PyExc_IndexError; break;
    case ErrKind::Runtime: t = PyExc_RuntimeError; break;
    case ErrKind::Buffer: t = PyExc_BufferError; break;
    case ErrKind::NotImplemented: t = PyExc_NotImplementedError; break;
    // Overflow and memory errors return early and do not use e.message.
    case ErrKind::Overflow: PyErr_SetNone(PyExc_OverflowError); return;
    case ErrKind::Memory: PyErr_NoMemory(); return;
  }
  PyErr_SetString(t, e.message.c_str());
}

// PyFail itself carries nothing: the error lives in the interpreter's thread state, so it must be
// set before the throw.
void raise(const ApiError& e) {
  set_error(e);
  throw PyFail{};
}

void raise_shape(const ShapeError& e) { raise(shape_error_to_value_error(e)); }

void translate_current_exception() noexcept {
  try {
    // Rethrows the exception being handled so that it can be sorted by type. Outside a catch block
    // there is none, and this would terminate the process.
    throw;
  } catch (PyFail&) {
    // Returning null to the interpreter with no exception set is itself an error, so a bare PyFail
    // is given one.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stand before that one or it
    // would be reported as an internal error.
    PyErr_NoMemory();
  } catch (InternalError& e) {
    char tname[32] = "?";
    pthread_getname_np(pthread_self(), tname, sizeof tname);
    std::fprintf(stderr, "kel_core: internal error in thread '%s' at %s:%d: %s\n", tname, e.file, e.line,
                 e.message.c_str());
    std::fprintf(stderr, "kel_core: run under gdb with 'catch throw' for a stack trace\n");
    PyObject* t = internal_error_type();
    // The class derives from BaseException, so an "except Exception" in Python code does not catch
    // it.
    PyErr_SetString(t ? t : PyExc_SystemError, e.message.c_str());
  } catch (std::exception& e) {
    PyObject* t = internal_error_type();
    std::fprintf(stderr, "kel_core: internal error: %s\n", e.what());
    PyErr_SetString(t ? t : PyExc_SystemError, e.what());
  } catch (...) {
    PyObject* t = internal_error_type();
    PyErr_SetString(t ? t : PyExc_SystemError, "unknown internal failure");
  }
}

// The exception is taken out of the thread state so that add_note runs with no error pending, and
// is put back at the end. If adding the note fails, that second error is dropped and the first
// survives unchanged.
void add_param_note(const char* name) {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return;
  std::string note = std::string("while processing '") + name + "'";
  PyObject* r = PyObject_CallMethod(exc, "add_note", "s", note.c_str());
  if (!r) PyErr_Clear();
  Py_XDECREF(r);
  PyErr_SetRaisedException(exc);
}

// Gives "'int' object is not an instance of 'ndarray'" for an int, but "'None' is not an instance
// of 'ndarray'" for None. A type name that cannot be read is replaced by a fixed text, and its
// error is cleared.
std::string not_instance_text(PyObject* obj, std::string_view class_name) {
  std::string cls(class_name);
  if (obj == Py_None) return "'None' is not an instance of '" + cls + "'";
  std::string tname = "<failed to extract type name>";
  PyObject* q = PyType_GetQualName(Py_TYPE(obj));
  if (q) {
    const char* s = PyUnicode_AsUTF8(q);
    if (s) tname = s;
    else PyErr_Clear();
    // s points into q, so the name is copied into tname before q is released.
    Py_DECREF(q);
  } else {
    PyErr_Clear();
  }
  return "'" + tname + "' object is not an instance of '" + cls + "'";
}

void raise_not_instance(PyObject* obj, std::string_view class_name) {
  PyErr_SetString(PyExc_TypeError, not_instance_text(obj, class_name).c_str());
  throw PyFail{};
}

// ---- arrays ------------------------------------------------------------------------------

PyNdArray* downcast_ndarray(PyObject* obj) {
  // raise_not_instance throws, so the cast below is reached only for an ndarray.
  if (!is_ndarray(obj)) raise_not_instance(obj, "ndarray");
  return as_ndarray(obj);
}

ArrayRef borrow_shared(PyObject* obj) {
  PyNdArray* a = downcast_ndarray(obj);
  if (!try_borrow_shared(a->borrow_state)) raise(ApiError::runtime("Already mutably borrowed"));
  // The count was taken just above; the guard is built at once so that the borrow has an owner.
  return ArrayRef{a, SharedBorrow(&a->borrow_state)};
}

// Fails while any other borrow exists, including one held by the same caller, as when one array is
// passed both as input and as output.
ArrayMut borrow_exclusive(PyObject* obj) {
  PyNdArray* a = downcast_ndarray(obj);
  if (!try_borrow_exclusive(a->borrow_state)) raise(ApiError::runtime("Already borrowed"));
  return ArrayMut{a, ExclusiveBorrow(&a->borrow_state)};
}

ArrayRef self_shared(PyObject* self) { return borrow_shared(self); }
ArrayMut self_exclusive(PyObject* self) { return borrow_exclusive(self); }

// Unlike borrow_shared this sets no Python error: an object that is no ndarray and an array that
// is mutably borrowed both give nullopt, and the caller cannot tell which it was.
std::optional<NdArray> extract_array_clone(PyObject* obj) {
  if (!is_ndarray(obj)) return std::nullopt;
  PyNdArray* a = as_ndarray(obj);
  if (!try_borrow_shared(a->borrow_state)) return std::nullopt;
  SharedBorrow g(&a->borrow_state);
  // The result is built before g is destroyed, so the value is read under the borrow.
  return a->value;
}

PyObject* wrap_ndarray(NdArray v) {
  PyTypeObject* t = ndarray_type_object();
  PyObject* o = t->tp_alloc(t, 0);
  if (!o) throw PyFail{};
  PyNdArray* a = as_ndarray(o);
  // tp_alloc returns raw memory on which no C++ constructor has run, so both members are
  // constructed in place; assigning to them would treat that memory as live objects.
  new (&a->value) NdArray(std::move(v));
  new (&a->borrow_state) std::atomic<int64_t>(0);
  return o;
}

PyObject* wrap_real(Array a) { return wrap_ndarray(NdArray::real(std::move(a))); }

PyObject* array_pair_to_tuple(NdArray a, NdArray b) {
  // Each array is held by a Ref until the tuple exists, so a failure in a later step releases what
  // was already made. PyTuple_SET_ITEM then takes over the released references.
  Ref x(wrap_ndarray(std::move(a)));
  Ref y(wrap_ndarray(std::move(b)));
  PyObject* t = check(PyTuple_New(2));
  PyTuple_SET_ITEM(t, 0, x.release());
  PyTuple_SET_ITEM(t, 1, y.release());
  return t;
}

PyObject* arrays_to_list(std::vector<NdArray> v) {
  Ref list(check(PyList_New(static_cast<Py_ssize_t>(v.size()))));
  // A new list starts with null items, so if wrapping fails midway the Ref can still release the
  // partly filled list.
  for (size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(list.get(), i, wrap_ndarray(std::move(v[i])));
  return list.release();
}

PyObject* shape_to_tuple(std::span<const size_t> shape) {
  Ref t(check(PyTuple_New(static_cast<Py_ssize_t>(shape.size()))));
  // Each length becomes a new int whose reference the tuple takes over; an empty shape gives ().
  for (size_t i = 0; i < shape.size(); ++i) PyTuple_SET_ITEM(t.get(), i, check(PyLong_FromSize_t(shape[i])));
  return t.release();
}

// ---- signatures -----------------------------------------------------------------------------

static std::vector<std::string_view> split_params(std::string_view s) {
  // depth counts open brackets and quote holds the open quote character, so the comma in "b=(1,
  // 2)" or in "c=','" does not split.
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      // Jumps over the character after a backslash, which might be an escaped quote.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // Nothing is added when the text is empty or ends in a comma.
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

static std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Builds the parameter table from a line such as "g($self, x, y=2, *rest, z=None)": the slots are
// x, y, z, with two positional parameters, one of them required, and has_varargs set. With class
// name "C" the call name is "C.g()".
Signature Signature::parse(std::string_view line, std::string_view class_name) {
  Signature sig;
  size_t lp = line.find('('), rp = line.rfind(')');
  std::string_view fname = line.substr(0, lp);
  sig.call_name = class_name.empty() ? std::string(fname) + "()" : std::string(class_name) + "." + std::string(fname) + "()";
  bool kwonly = false;
  std::vector<Param> params;
  for (std::string_view raw : split_params(line.substr(lp + 1, rp - lp - 1))) {
    std::string_view p = trim(raw);
    if (p.empty() || p == "$self") continue;
    if (p == "/") {
      // Changes the kind of the parameters already collected, since "/" comes after those it
      // governs.
      for (auto& q : params) q.kind = Param::PositionalOnly;
      continue;
    }
    if (p == "*") {
      kwonly = true;
      continue;
    }
    Param prm;
    if (p.starts_with("*")) {
      prm.name = std::string(p.substr(1));
      prm.kind = Param::VarPositional;
      kwonly = true;
      sig.has_varargs = true;
    } else {
      size_t eq = p.find('=');
      prm.name = std::string(trim(p.substr(0, eq)));
      if (eq != std::string_view::npos) {
        prm.has_default = true;
        // Tests the written default, not a value, so only the text None sets it.
        prm.default_none = trim(p.substr(eq + 1)) == "None";
      }
      prm.kind = kwonly ? Param::KeywordOnly : Param::Normal;
    }
    params.push_back(std::move(prm));
  }
  // Variadic parameters are kept out of the slot table.
  for (auto& q : params) {
    // Leaving them out keeps slot numbers equal to positions in sig.params; has_varargs alone
    // records that they exist.
    if (q.kind == Param::VarPositional) continue;
    sig.params.push_back(q);
    if (q.kind == Param::Normal || q.kind == Param::PositionalOnly) {
      ++sig.n_positional;
      if (!q.has_default) ++sig.n_required_positional;
    }
  }
  // slots_ has room for 16 entries and parse writes to it by parameter index.
  KEL_CHECK(sig.params.size() <= 16, "too many parameters in a signature");
  return sig;
}

static std::string name_list(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) {
    // Two names are joined by " and "; three or more use commas, with ", and " before the last.
    if (i) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    s += "'" + names[i] + "'";
  }
  return s;
}

[[noreturn]] static void type_error(const std::string& m) {
  PyErr_SetString(PyExc_TypeError, m.c_str());
  throw PyFail{};
}

// Fills slots_ from the fastcall layout, nargs positional values and then the keyword values.
// Errors are raised in a fixed order: keywords, too many positional values, missing positional,
// missing keyword-only. The slots hold borrowed pointers.
void Args::parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto& P = sig_.params;
  const size_t npos = sig_.n_positional;
  const size_t given = static_cast<size_t>(nargs);
  for (size_t i = 0; i < std::min(given, npos); ++i) slots_[i] = args[i];
  // With 2 positional parameters and 5 values, the last 3 go here.
  if (sig_.has_varargs && given > npos) varargs_.assign(args + npos, args + given);
  // Keywords are matched before the positional count is checked, as the interpreter does.
  if (kwnames) {
    Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    std::vector<std::string> posonly;
    for (Py_ssize_t k = 0; k < nk; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      const char* ks = PyUnicode_AsUTF8(key);
      // A name that cannot be encoded as UTF-8 ends the call with the encoding error.
      if (!ks) throw PyFail{};
      size_t j = 0;
      for (; j < P.size(); ++j)
        if (P[j].name == ks) break;
      if (j == P.size()) type_error(sig_.call_name + " got an unexpected keyword argument '" + ks + "'");
      if (P[j].kind == Param::PositionalOnly) {
        // Not raised yet, so that the message after the loop can list every such name.
        posonly.push_back(ks);
        continue;
      }
      // A filled slot means the value came by position or by an earlier keyword.
      if (slots_[j]) type_error(sig_.call_name + " got multiple values for argument '" + ks + "'");
      slots_[j] = args[nargs + k];
    }
    if (!posonly.empty())
      type_error(sig_.call_name + " got some positional-only arguments passed as keyword arguments: " +
                 name_list(posonly));
  }
  if (given > npos && !sig_.has_varargs) {
    std::string takes = sig_.n_required_positional < npos
                            ? "from " + std::to_string(sig_.n_required_positional) + " to " + std::to_string(npos)
                            : std::to_string(npos);
    // As the interpreter words it: a range is always plural, one fixed count is not.
    const bool plural = sig_.n_required_positional < npos || npos != 1;
    // For one fixed parameter and two values the text is "takes 1 positional argument but 2 were
    // given".
    type_error(sig_.call_name + " takes " + takes + " positional argument" + (plural ? "s" : "") + " but " +
               std::to_string(given) + (given == 1 ? " was" : " were") + " given");
  }
  std::vector<std::string> missing;
  for (size_t i = 0; i < npos; ++i)
    if (!slots_[i] && !P[i].has_default) missing.push_back(P[i].name);
  if (!missing.empty())
    type_error(sig_.call_name + " missing " + std::to_string(missing.size()) + " required positional argument" +
               (missing.size() == 1 ? "" : "s") + ": " + name_list(missing));
  // Keyword-only parameters occupy the slots from npos on. The vector can be reused because a
  // non-empty one has already thrown.
  for (size_t i = npos; i < P.size(); ++i)
    if (!slots_[i] && !P[i].has_default) missing.push_back(P[i].name);
  if (!missing.empty())
    type_error(sig_.call_name + " missing " + std::to_string(missing.size()) + " required keyword-only argument" +
               (missing.size() == 1 ? "" : "s") + ": " + name_list(missing));
  // Runs after all checks, so an explicit None still counts as a given value when duplicates are
  // looked for.
  for (size_t i = 0; i < P.size(); ++i)
    if (slots_[i] == Py_None && P[i].default_none) slots_[i] = nullptr;
}

// Lays a tuple and a dict out as a fastcall would: the positional values, then the dict's values,
// with its keys in a tuple in the same order. A null args or kwargs counts as empty.
void Args::parse_tuple(PyObject* args, PyObject* kwargs) {
  Py_ssize_t n = args ? PyTuple_GET_SIZE(args) : 0;
  std::vector<PyObject*> flat(args ? &PyTuple_GET_ITEM(args, 0) : nullptr, args ? &PyTuple_GET_ITEM(args, 0) + n : nullptr);
  Ref names;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    names = Ref(check(PyTuple_New(PyDict_GET_SIZE(kwargs))));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *val;
    while (PyDict_Next(kwargs, &pos, &key, &val)) {
      // The dict only lends the key, while the tuple takes over a reference.
      Py_INCREF(key);
      PyTuple_SET_ITEM(names.get(), k++, key);
      flat.push_back(val);
    }
  }
  keep_alive_ = std::move(flat);
  parse(keep_alive_.data(), n, names.get());
  kw_keep_ = std::move(names);
}

ArrayRef Args::array(size_t i) const {
  return with_note(i, [&] { return borrow_shared(slots_[i]); });
}

ArrayMut Args::array_mut(size_t i) const {
  return with_note(i, [&] { return borrow_exclusive(slots_[i]); });
}

double Args::f64(size_t i) const {
  return with_note(i, [&] {
    double v = PyFloat_AsDouble(slots_[i]);
    // The conversion returns -1.0 on failure, but -1.0 may also be the real value.
    if (v == -1.0 && PyErr_Occurred()) throw PyFail{};
    return v;
  });
}

int64_t Args::i64(size_t i) const {
  return with_note(i, [&] {
    // PyNumber_Index accepts ints and objects with __index__ and refuses floats, so 2.0 is a
    // TypeError and is not truncated.
    Ref idx(check(PyNumber_Index(slots_[i])));
    long long v = PyLong_AsLongLong(idx.get());
    if (v == -1 && PyErr_Occurred()) throw PyFail{};
    return static_cast<int64_t>(v);
  });
}

int32_t Args::i32(size_t i) const {
  return with_note(i, [&] {
    Ref idx(check(PyNumber_Index(slots_[i])));
    long v = PyLong_AsLong(idx.get());
    if (v == -1 && PyErr_Occurred()) throw PyFail{};
    // Where long has 64 bits the conversion succeeds for values outside int32, which would be cut
    // by the cast below.
    if (v < INT32_MIN || v > INT32_MAX) {
      PyErr_SetString(PyExc_OverflowError,
                      v < 0 ? "signed integer is less than minimum" : "signed integer is greater than maximum");
      throw PyFail{};
    }
    return static_cast<int32_t>(v);
  });
}

uint64_t Args::u64(size_t i) const {
  return with_note(i, [&] {
    Ref idx(check(PyNumber_Index(slots_[i])));
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    // The failure value equals 2**64 - 1, a valid argument, so the error indicator decides.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyFail{};
    return static_cast<uint64_t>(v);
  });
}

bool Args::boolean(size_t i) const {
  return with_note(i, [&] {
    PyObject* o = slots_[i];
    // Compared by identity, so no truth test runs and an int such as 1 is refused.
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    raise_not_instance(o, "bool");
  });
}

std::string Args::str(size_t i) const {
  return with_note(i, [&] {
    PyObject* o = slots_[i];
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw PyFail{};
    return std::string(s, static_cast<size_t>(n));
  });
}

std::vector<int64_t> Args::i64_list(size_t i) const {
  return with_note(i, [&] {
    PyObject* o = slots_[i];
    // A str passes PySequence_Check, so it has to be refused first to get its own message.
    if (PyUnicode_Check(o)) type_error("Can't extract `str` to a sequence of integers");
    // Sets, dicts and generators are not sequences and stop here, although they can be iterated.
    if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
    std::vector<int64_t> out;
    Ref it(check(PyObject_GetIter(o)));
    while (PyObject* item = PyIter_Next(it.get())) {
      Ref hold(item);
      Ref idx(check(PyNumber_Index(item)));
      const long long v = PyLong_AsLongLong(idx.get());
      if (v == -1 && PyErr_Occurred()) throw PyFail{};
      out.push_back(static_cast<int64_t>(v));
    }
    // A null from PyIter_Next means either the end or an error raised by the iterator.
    if (PyErr_Occurred()) throw PyFail{};
    return out;
  });
}

size_t Args::choice(size_t i, std::initializer_list<std::string_view> options, std::string_view error) const {
  const std::string s = str(i);
  size_t k = 0;
  for (std::string_view o : options) {
    if (s == o) return k;
    ++k;
  }
  // Raised outside with_note, so unlike the error for a non-str it carries no parameter note.
  raise(ApiError::value(std::string(error)));
}

std::vector<NdArray> Args::array_list(size_t i) const {
  return with_note(i, [&] {
    PyObject* o = slots_[i];
    if (PyUnicode_Check(o)) type_error("Can't extract `str` to a sequence of arrays");
    if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
    std::vector<NdArray> out;
    Py_ssize_t hint = PyObject_Length(o);
    // An object without a usable length is still walked. The cap of 4096 keeps a huge reported
    // length from reserving memory ahead of the walk.
    if (hint < 0) PyErr_Clear();
    else out.reserve(static_cast<size_t>(std::min<Py_ssize_t>(hint, 4096)));
    Ref it(check(PyObject_GetIter(o)));
    while (PyObject* item = PyIter_Next(it.get())) {
      Ref hold(item);
      // The borrow lasts for one round of the loop, so the result holds no borrow on the caller's
      // arrays.
      ArrayRef r = borrow_shared(item);
      out.push_back(r.get());
    }
    if (PyErr_Occurred()) throw PyFail{};
    return out;
  });
}

// Being noexcept, this must let no exception out: an escaping one would terminate the process. The
// slots are valid only until impl returns.
PyObject* dispatch(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   Impl impl) noexcept {
  try {
    Args a(sig, self);
    a.parse(args, nargs, kwnames);
    return impl(a);
  } catch (...) {
    translate_current_exception();
    return nullptr;
  }
}

// With no parameters there is nothing to parse, so the body runs directly under the same guard.
PyObject* dispatch_noargs(PyObject* self, NoArgsImpl impl) noexcept {
  try {
    return impl(self);
  } catch (...) {
    translate_current_exception();
    return nullptr;
  }
}

}  // namespace kel::py
