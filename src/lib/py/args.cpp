/*
 * Matches the arguments of a Python call against a parsed signature line and keeps them as raw
 * slots, which the converters then turn into C++ values one at a time. In a well-formed line the
 * positional parameters come before the keyword-only ones, so one index serves for both the slot
 * and the parameter. The converters read what parse stored, so parse or parse_tuple has to run
 * first. Failures travel as C++ exceptions, PyFail meaning that the Python error is already set,
 * until dispatch turns them into a null return.
 */
#include "lib/py/args.hpp"

#include <algorithm>
#include <new>

#include "lib/py/convert.hpp"

namespace kel::py {

// ---- signatures -----------------------------------------------------------------------------

static std::vector<std::string_view> split_params(std::string_view s) {
  // Cuts only at commas outside quotes and brackets: "a, b=(1, 2), c=','" gives "a", " b=(1, 2)"
  // and " c=','". The pieces are views into s and keep their spaces.
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      // Skips the escaped character too, so that \' inside a quoted default does not end the
      // quote.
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
  // Empty input or a trailing comma adds no last piece.
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

static std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// For "f(a, /, b=1, *, k=None)" the slots are a, b, k, with n_positional 2 and
// n_required_positional 1. The line must hold both parentheses, since their positions are used
// unchecked.
Signature Signature::parse(std::string_view line, std::string_view class_name) {
  Signature sig;
  // The last ')' is taken because a default may contain brackets of its own.
  size_t lp = line.find('('), rp = line.rfind(')');
  std::string_view fname = line.substr(0, lp);
  sig.call_name = class_name.empty() ? std::string(fname) + "()" : std::string(class_name) + "." + std::string(fname) + "()";
  bool kwonly = false;
  std::vector<Param> params;
  for (std::string_view raw : split_params(line.substr(lp + 1, rp - lp - 1))) {
    std::string_view p = trim(raw);
    if (p.empty() || p == "$self") continue;
    if (p == "/") {
      // "/" works backwards: everything read so far becomes positional-only.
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
      // A name after *args can no longer be reached by position, just as after a bare "*".
      kwonly = true;
      sig.has_varargs = true;
    } else {
      size_t eq = p.find('=');
      prm.name = std::string(trim(p.substr(0, eq)));
      if (eq != std::string_view::npos) {
        prm.has_default = true;
        // Compares the default's text, so only a literal None makes a given None count as absent.
        prm.default_none = trim(p.substr(eq + 1)) == "None";
      }
      prm.kind = kwonly ? Param::KeywordOnly : Param::Normal;
    }
    params.push_back(std::move(prm));
  }
  // Variadic parameters are kept out of the slot table.
  for (auto& q : params) {
    if (q.kind == Param::VarPositional) continue;
    sig.params.push_back(q);
    // parse relies on these taking slots 0 to n_positional - 1, with the keyword-only ones after
    // them.
    if (q.kind == Param::Normal || q.kind == Param::PositionalOnly) {
      ++sig.n_positional;
      if (!q.has_default) ++sig.n_required_positional;
    }
  }
  // 16 is the fixed length of Args::slots_, which parse indexes by parameter without a further
  // check.
  KEL_CHECK(sig.params.size() <= 16, "too many parameters in a signature");
  return sig;
}

// Gives "'a'", "'a' and 'b'", or "'a', 'b', and 'c'".
static std::string name_list(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    s += "'" + names[i] + "'";
  }
  return s;
}

[[noreturn]] static void type_error(const std::string& m) {
  PyErr_SetString(PyExc_TypeError, m.c_str());
  throw PyFail{};
}

// The keyword is written as the interpreter holds it, embedded NUL and surrogates included.
[[noreturn]] static void unexpected_keyword(const std::string& call_name, PyObject* key) {
  PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", call_name.c_str(), key);
  throw PyFail{};
}

// args holds nargs positional values followed by one value for each name in kwnames. Slots keep
// these pointers without taking references, so the caller's arguments must outlive this object; a
// null slot means not given.
void Args::parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto& P = sig_.params;
  const size_t npos = sig_.n_positional;
  const size_t given = static_cast<size_t>(nargs);
  // The bound keeps surplus positional values out of the keyword-only slots.
  for (size_t i = 0; i < std::min(given, npos); ++i) slots_[i] = args[i];
  if (sig_.has_varargs && given > npos) varargs_ = std::span<PyObject* const>(args + npos, given - npos);
  // Keywords are matched before the positional count is checked, as the interpreter does.
  if (kwnames) {
    Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    std::vector<std::string> posonly;
    for (Py_ssize_t k = 0; k < nk; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      // Comparing with the length means that a keyword with an embedded NUL cannot match a
      // parameter equal to its first part.
      Py_ssize_t klen = 0;
      const char* ks = PyUnicode_AsUTF8AndSize(key, &klen);
      if (!ks) {
        // A keyword that has no UTF-8 form names no parameter either.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw PyFail{};
        PyErr_Clear();
      }
      size_t j = 0;
      if (ks)
        for (; j < P.size(); ++j)
          if (P[j].name == std::string_view(ks, static_cast<size_t>(klen))) break;
      if (!ks || j == P.size()) unexpected_keyword(sig_.call_name, key);
      if (P[j].kind == Param::PositionalOnly) {
        // Collected so that one message can name them all; an unknown or repeated keyword met in
        // the loop is still reported first.
        posonly.push_back(P[j].name);
        continue;
      }
      // The slot may have been filled by position, as in f(1, a=2) where a is the first parameter.
      if (slots_[j]) type_error(sig_.call_name + " got multiple values for argument '" + P[j].name + "'");
      // With two positional values, the first keyword's value is args[2].
      slots_[j] = args[nargs + k];
    }
    if (!posonly.empty())
      type_error(sig_.call_name + " got some positional-only arguments passed as keyword arguments: " +
                 name_list(posonly));
  }
  // With 1 required of 3 positional parameters and 4 values given, the text reads "takes from 1 to
  // 3 positional arguments but 4 were given".
  if (given > npos && !sig_.has_varargs) {
    std::string takes = sig_.n_required_positional < npos
                            ? "from " + std::to_string(sig_.n_required_positional) + " to " + std::to_string(npos)
                            : std::to_string(npos);
    // As the interpreter words it: a range is always plural, one fixed count is not.
    const bool plural = sig_.n_required_positional < npos || npos != 1;
    type_error(sig_.call_name + " takes " + takes + " positional argument" + (plural ? "s" : "") + " but " +
               std::to_string(given) + (given == 1 ? " was" : " were") + " given");
  }
  std::vector<std::string> missing;
  for (size_t i = 0; i < npos; ++i)
    if (!slots_[i] && !P[i].has_default) missing.push_back(P[i].name);
  if (!missing.empty())
    type_error(sig_.call_name + " missing " + std::to_string(missing.size()) + " required positional argument" +
               (missing.size() == 1 ? "" : "s") + ": " + name_list(missing));
  // missing is empty again here, since any missing positional name has already thrown.
  for (size_t i = npos; i < P.size(); ++i)
    if (!slots_[i] && !P[i].has_default) missing.push_back(P[i].name);
  if (!missing.empty())
    type_error(sig_.call_name + " missing " + std::to_string(missing.size()) + " required keyword-only argument" +
               (missing.size() == 1 ? "" : "s") + ": " + name_list(missing));
  // Done last so that a None still counts as given above: f(None, a=1) is refused as giving a
  // twice.
  for (size_t i = 0; i < P.size(); ++i)
    if (slots_[i] == Py_None && P[i].default_none) slots_[i] = nullptr;
}

// Rebuilds the fastcall layout: args (1, 2) with kwargs {'k': 3} become the values 1, 2, 3, the
// names ('k',) and n = 2. Either argument may be null.
void Args::parse_tuple(PyObject* args, PyObject* kwargs) {
  Py_ssize_t n = args ? PyTuple_GET_SIZE(args) : 0;
  std::vector<PyObject*> flat(args ? &PyTuple_GET_ITEM(args, 0) : nullptr, args ? &PyTuple_GET_ITEM(args, 0) + n : nullptr);
  Ref names;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    names = Ref(check(PyTuple_New(PyDict_GET_SIZE(kwargs))));
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *val;
    while (PyDict_Next(kwargs, &pos, &key, &val)) {
      // PyDict_Next lends the key while PyTuple_SET_ITEM takes over a reference, so one is added.
      // The values stay borrowed from kwargs.
      Py_INCREF(key);
      PyTuple_SET_ITEM(names.get(), k++, key);
      flat.push_back(val);
    }
  }
  // Stored in the member before parsing, because varargs_ may point into this vector.
  keep_alive_ = std::move(flat);
  parse(keep_alive_.data(), n, names.get());
  kw_keep_ = std::move(names);
}

ArrayRef Args::array(size_t i) const {
  return with_note(i, [&] { return borrow_shared(slot(i)); });
}

ArrayMut Args::array_mut(size_t i) const {
  return with_note(i, [&] { return borrow_exclusive(slot(i)); });
}

double Args::f64(size_t i) const {
  return with_note(i, [&] {
    double v = PyFloat_AsDouble(slot(i));
    // -1.0 is also a valid result, so only the error indicator tells a failure apart.
    if (v == -1.0 && PyErr_Occurred()) throw PyFail{};
    return v;
  });
}

int64_t Args::i64(size_t i) const {
  return with_note(i, [&] {
    int64_t v;
    if (!conv::integer_of(slot(i), v)) throw PyFail{};
    return v;
  });
}

int32_t Args::i32(size_t i) const {
  return with_note(i, [&] {
    Ref idx(check(PyNumber_Index(slot(i))));
    long v = PyLong_AsLong(idx.get());
    if (v == -1 && PyErr_Occurred()) throw PyFail{};
    // long can be wider than 32 bits, so a value such as 2**31 passes the conversion above and has
    // to be refused here.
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
    uint64_t v;
    if (!conv::integer_of(slot(i), v)) throw PyFail{};
    return v;
  });
}

bool Args::boolean(size_t i) const {
  return with_note(i, [&] {
    PyObject* o = slot(i);
    // Only the two bool objects are accepted; 1, 0 and other truthy or falsy values are refused.
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    raise_not_instance(o, "bool");
  });
}

std::string Args::str(size_t i) const {
  return with_note(i, [&] {
    PyObject* o = slot(i);
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw PyFail{};
    // Built with the length, so embedded NULs survive.
    return std::string(s, static_cast<size_t>(n));
  });
}

size_t item_capacity(PyObject* o) {
  const Py_ssize_t n = PyObject_Length(o);
  if (n < 0) {
    PyErr_Clear();
    return 0;
  }
  // Thrown as bad_alloc, not PyFail, so with_note passes it on without a note and dispatch makes
  // it a MemoryError.
  if (static_cast<uint64_t>(n) >= kMaxElements) throw std::bad_alloc();
  return static_cast<size_t>(n);
}

namespace {

// The integers of a sequence (not a str, not a bare integer), each through the index conversion.
template <class T, class Out>
Out int_list(PyObject* o) {
  require_sequence(o, "integers");
  Out out;
  out.reserve(item_capacity(o));
  // An exact list or tuple is read by position, as its own iterator reads it (a list's length
  // checked again at every step), without making the iterator. A list's item is taken as a
  // strong reference in one step: another thread may replace it meanwhile.
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
    const bool list = PyList_CheckExact(o);
    for (Py_ssize_t k = 0; k < (list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o)); ++k) {
      Ref hold = list ? Ref(PyList_GetItemRef(o, k)) : Ref::borrow(PyTuple_GET_ITEM(o, k));
      if (!hold) {  // shortened by another thread since the length was read: the end, as for its iterator
        PyErr_Clear();
        break;
      }
      T v;
      if (!conv::integer_of(hold.get(), v)) throw PyFail{};
      out.push_back(v);
    }
    return out;
  }
  Ref it(check(PyObject_GetIter(o)));
  while (PyObject* x = PyIter_Next(it.get())) {
    Ref hold(x);
    T v;
    if (!conv::integer_of(x, v)) throw PyFail{};
    out.push_back(v);
  }
  // PyIter_Next returns null both at the end and on failure; without this test a failing iterator
  // would yield a shortened list.
  if (PyErr_Occurred()) throw PyFail{};
  return out;
}

}  // namespace

std::vector<int64_t> Args::i64_list(size_t i) const {
  return with_note(i, [&] {
    return int_list<int64_t, std::vector<int64_t>>(slot(i));
  });
}

Shape Args::size_list(size_t i) const {
  return with_note(i, [&] { return int_list<uint64_t, Shape>(slot(i)); });
}

size_t Args::choice(size_t i, std::initializer_list<std::string_view> options, std::string_view error) const {
  // A non-str fails inside str() and gets the parameter note, while an unknown text is raised
  // below without one.
  const std::string s = str(i);
  size_t k = 0;
  for (std::string_view o : options) {
    if (s == o) return k;
    ++k;
  }
  raise(ApiError::value(std::string(error)));
}

ArrayList Args::arrays(size_t i, const ArrayListForm& form) const {
  PyObject* o = slot(i);
  ArrayList out;
  size_t n = 0;
  auto take = [&](Ref item) {
    // Throws when the item is no ndarray or is mutably borrowed, which ends the whole walk.
    ArrayRef r = borrow_shared(item.get());
    ++n;
    if (form.copy) {
      out.copies.push_back(r->clone());
      return;
    }
    // Points at the value inside the Python object, so the item's reference and borrow must be
    // stored along with it.
    out.values.push_back(&r.get());
    out.items.push_back(std::move(item));
    out.borrows.push_back(std::move(r));
  };
  if (form.list_only) {
    with_note(i, [&] {
      if (!PyList_Check(o)) raise_not_instance(o, "list");
    });
    // By position: a subclass's own iteration is not asked.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(o); ++k) {
      Ref item(PyList_GetItemRef(o, k));
      if (!item) throw PyFail{};
      take(std::move(item));
    }
  } else {
    with_note(i, [&] {
      require_sequence(o, form.items);
      const Py_ssize_t hint = PyObject_Length(o);
      // The length is only a hint: a failure is dropped, and the reservation stops at 4096 items,
      // beyond which the vector grows as usual.
      if (hint < 0) PyErr_Clear();
      else if (form.copy) out.copies.reserve(static_cast<size_t>(std::min<Py_ssize_t>(hint, 4096)));
      Ref it(check(PyObject_GetIter(o)));
      while (PyObject* item = PyIter_Next(it.get())) take(Ref(item));
      if (PyErr_Occurred()) throw PyFail{};
    });
  }
  // Outside with_note, so this error carries no parameter note.
  if (n == 0 && !form.empty.empty()) raise(ApiError::value(std::string(form.empty)));
  return out;
}

// The Args object lives on this frame, so impl must not keep its slots or varargs past its return.
// Catching everything keeps C++ exceptions from crossing into the C interpreter.
PyObject* dispatch(SignatureFn sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   Impl impl) noexcept {
  try {
    Args a(sig(), self);
    a.parse(args, nargs, kwnames);
    return impl(a);
  } catch (...) {
    translate_current_exception();
    return nullptr;
  }
}

PyObject* dispatch_noargs(PyObject* self, NoArgsImpl impl) noexcept {
  try {
    return impl(self);
  } catch (...) {
    translate_current_exception();
    return nullptr;
  }
}

}  // namespace kel::py
