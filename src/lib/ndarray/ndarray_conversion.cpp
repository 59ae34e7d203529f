// ndarray items for Python data in and out: the constructor, len(), iteration, tolist, item,
// copy, astype and fill; and the ndarray_iter slots.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/core/simd.hpp"
#include "lib/py/py.hpp"
#include "lib/py/classes.hpp"
#include "lib/py/convert.hpp"
#include "lib/ndarray/ndarray.hpp"

namespace kel::py {
namespace {

// ---- constructor ---------------------------------------------------------------------------

PyObject* ndarray_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded(
      [&]() -> PyObject* {
        static const Signature sig = Signature::parse("ndarray(data)");
        Args a(sig, nullptr);
        a.parse_tuple(args, kwargs);
        NdArray v = conv::unwrap(conv::array_from_object(a[0]));
        return make_object<PyNdArray>(type, [&](PyNdArray* p) { new (&p->value) NdArray(std::move(v)); });
      },
      nullptr);
}

// ---- length ----------------------------------------------------------------------------------

Py_ssize_t ndarray_length(PyObject* self) {
  return guarded(
      [&]() -> Py_ssize_t {
        ArrayRef a = self_shared(self);
        if (a->ndim() == 0) raise(ApiError::type("len() of unsized object"));
        size_t n = a->shape()[0];
        if (n > static_cast<size_t>(PY_SSIZE_T_MAX)) raise(ApiError::overflow());
        return static_cast<Py_ssize_t>(n);
      },
      Py_ssize_t(-1));
}

// ---- element helpers ------------------------------------------------------------------------

PyObject* number(double re, const double* im) {
  return check(im ? PyComplex_FromDoubles(re, *im) : PyFloat_FromDouble(re));
}

// Nested lists, built level by level with an explicit stack: an array may have tens of
// thousands of axes, more than a thread's stack holds frames for. `im` null for a real array.
PyObject* to_python_list(const NdArray& v) {
  const Array& d = v.data;
  const Array* imag = v.imag ? &*v.imag : nullptr;
  const size_t nd = d.ndim();
  if (nd == 0) return number(*d.ptr(), imag ? imag->ptr() : nullptr);
  const size_t* shape = d.shape().data();
  const ptrdiff_t* sre = d.strides().data();
  const ptrdiff_t* sim = imag ? imag->strides().data() : sre;
  struct Level {
    Ref list;  // items not yet set are NULL, which a list can be freed with
    size_t next = 0;
    const double* re = nullptr;
    const double* im = nullptr;
  };
  // The levels of a few axes on the stack: a block for them cost as much as a short row.
  constexpr size_t kFewAxes = 4;
  Level few[kFewAxes];
  std::vector<Level> many(nd > kFewAxes ? nd : 0);
  Level* stack = nd > kFewAxes ? many.data() : few;
  size_t level = 0;
  auto open = [&](size_t at, const double* re, const double* im) {
    stack[at].list = Ref(check(PyList_New(static_cast<Py_ssize_t>(shape[at]))));
    stack[at].next = 0, stack[at].re = re, stack[at].im = im;
  };
  open(0, d.ptr(), imag ? imag->ptr() : nullptr);
  for (;;) {
    Level& top = stack[level];
    if (level + 1 == nd) {
      // An innermost row in one loop, its numbers made in index order.
      PyObject* list = top.list.get();
      const size_t len = shape[level];
      const ptrdiff_t s = sre[level], t = sim[level];
      if (top.im) {
        for (size_t i = 0; i < len; ++i) {
          const ptrdiff_t o = static_cast<ptrdiff_t>(i);
          PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), number(top.re[o * s], top.im + o * t));
        }
      } else {
        for (size_t i = 0; i < len; ++i)
          PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i),
                          check(PyFloat_FromDouble(top.re[static_cast<ptrdiff_t>(i) * s])));
      }
      top.next = len;
    }
    if (top.next == shape[level]) {
      if (level == 0) return top.list.release();
      PyObject* done = top.list.release();
      Level& parent = stack[--level];
      PyList_SET_ITEM(parent.list.get(), static_cast<Py_ssize_t>(parent.next++), done);
      continue;
    }
    const ptrdiff_t oi = static_cast<ptrdiff_t>(top.next);
    const double* r = top.re + oi * sre[level];
    const double* m = top.im ? top.im + oi * sim[level] : nullptr;
    open(++level, r, m);
  }
}

KEL_METHOD_NOARGS(ndarray, nd_tolist, "tolist", "tolist($self)", "") {
  ArrayRef a = self_shared(self);
  return to_python_list(*a);
}

}  // namespace

PyCFunction ndarray_tolist_function() { return nd_tolist_def.ml_meth; }

namespace {

KEL_METHOD_NOARGS(ndarray, nd_copy, "copy", "copy($self)", "") {
  ArrayRef a = self_shared(self);
  NdArray c = a->clone();
  a.guard.reset();
  return wrap_ndarray(std::move(c));
}

// ---- item ----------------------------------------------------------------------------------

KEL_METHOD(ndarray, nd_item, "item", "item($self, *args)", "") {
  ArrayRef a = self_shared(args.self());
  const NdArray& v = *a;
  const size_t nd = v.ndim();
  auto varargs = args.varargs();
  Shape idx(nd, 0);
  if (varargs.empty()) {
    if (v.size() != 1) raise(ApiError::value("item requires exactly one element array when no indices given"));
  } else if (nd > 0) {
    const size_t given = std::min(varargs.size(), nd);
    for (size_t k = 0; k < given; ++k) {
      int64_t x;
      if (!conv::integer_of(varargs[k], x)) throw PyFail{};
      const long long len = static_cast<long long>(v.shape()[k]);
      if (x < 0) x += len;
      if (x < 0 || x >= len) raise(ApiError::index("Index out of bounds"));
      idx[k] = static_cast<size_t>(x);
    }
    for (size_t k = given; k < nd; ++k)
      if (v.shape()[k] == 0) raise(ApiError::index("Index out of bounds"));
  }
  double re = v.data.at(idx);
  if (v.imag) {
    double im = v.imag->at(idx);
    return number(re, &im);
  }
  return number(re, nullptr);
}

// ---- astype and fill --------------------------------------------------------------------------

bool in_group(std::string_view s, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (s == n) return true;
  return false;
}

KEL_METHOD(ndarray, nd_astype, "astype", "astype($self, dtype)", "") {
  ArrayRef a = self_shared(args.self());
  std::string name = args.str(0);
  // Full Unicode lower-casing, through the interpreter's own str.lower of an exact str.
  Ref exact(check(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()))));
  Ref lower(check(PyObject_CallMethod(exact.get(), "lower", nullptr)));
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(lower.get(), &n);
  if (!s) throw PyFail{};
  const std::string_view low(s, static_cast<size_t>(n));
  const NdArray& v = *a;
  NdArray out;
  if (in_group(low, {"i", "i8", "int", "i16", "i32", "i64", "int8", "intp", "int16", "int32", "int64"})) {
    // One pass in row-major order, truncating toward zero into the new storage.
    // A row-major source is one run through the trunc loop of the widest instruction set,
    // which gives the bits of std::trunc (NaN, infinities and huge values pass unchanged).
    Array r = unwrap_shape(Array::uninit(v.shape()));
    double* w = r.ptr();
    if (v.data.is_c_contiguous())
      simd::active().unary[static_cast<int>(simd::Unary::Trunc)](v.data.ptr(), w, v.data.size());
    else
      for_each_element(v.data.view(), [&w](double& x) { *w++ = std::trunc(x); });
    out = NdArray::real(std::move(r));
  } else if (in_group(low, {"c8", "c16", "cfloat", "complex", "cdouble", "complex64", "complex128"})) {
    out = NdArray::complex(v.data.clone(), v.imag ? v.imag->clone() : unwrap_shape(Array::zeros(v.shape())));
  } else {
    out = NdArray::real(v.data.clone());
  }
  a.guard.reset();
  return wrap_ndarray(std::move(out));
}

// Writes x into every element; a dense array is written as one block.
void fill_array(Array& d, double x) {
  const size_t n = d.size();
  if (n == 0) return;
  if (d.is_dense()) {
    double* lo = d.ptr();
    for (size_t k = 0; k < d.ndim(); ++k)
      if (d.stride(k) < 0 && d.dim(k) > 0) lo += static_cast<ptrdiff_t>(d.dim(k) - 1) * d.stride(k);
    std::fill_n(lo, n, x);
    return;
  }
  for_each_element(d.view(), [x](double& e) { e = x; });
}

KEL_METHOD(ndarray, nd_fill, "fill", "fill($self, value)", "") {
  ArrayMut a = self_exclusive(args.self());
  double x = args.f64(0);
  fill_array(a->data, x);
  Py_RETURN_NONE;
}

// ---- iteration -----------------------------------------------------------------------------

// A row-major snapshot of the array: later changes to it do not show in the iteration.
NdArray iteration_source(const NdArray& v) {
  return NdArray{row_major_copy(v.data.view()),
                 v.imag ? std::optional<Array>(row_major_copy(v.imag->view())) : std::nullopt};
}

// One item per index of the first axis. The items are built one at a time, but an iteration
// stands for the whole sequence of them: a count whose sequence of items no process could
// address (a long axis of empty rows) stays a MemoryError.
uint64_t iteration_count(const NdArray& v) {
  if (v.ndim() == 0) return 1;
  constexpr size_t kAddressable = size_t(1) << 47;  // the user address space of x86-64
  // Bytes counted per item: a fixed figure, so that the bound does not move with the value's size.
  constexpr size_t kItemBytes = 408;
  const size_t n = v.data.dim(0);
  if (n > kAddressable / kItemBytes) throw std::bad_alloc();
  return n;
}

// Row i of a row-major snapshot of 2 or more axes, copied: the snapshot's trailing shape and
// strides are the row's own (row-major strides depend only on the axes after them).
Array iteration_row(const Array& src, uint64_t i) {
  const size_t len = src.size() / src.dim(0);
  Storage s = Storage::uninit(len);
  if (len) std::memcpy(s.data(), src.ptr() + i * len, len * sizeof(double));
  return Array::from_parts(std::move(s), Shape(src.shape().span().subspan(1)), Strides(src.strides().span().subspan(1)), 0);
}

PyObject* ndarray_iter(PyObject* self) {
  return guarded(
      [&]() -> PyObject* {
        ArrayRef a = self_shared(self);
        const uint64_t count = iteration_count(*a);
        NdArray source = iteration_source(*a);
        a.guard.reset();
        return make_object<PyNdArrayIter>(ndarray_iter_type_object(), [&](PyNdArrayIter* it) {
          new (&it->source) NdArray(std::move(source));
          it->count = count;
          it->next_index = 0;
        });
      },
      nullptr);
}

// An item of a 0-d or 1-d snapshot is a 0-d array holding its element in the object itself:
// built in place, it never moves, so its element's address stays valid for its whole life.
PyObject* scalar_item(double re, const double* im) {
  static PyTypeObject* const type = ndarray_type_object();  // lives for the process
  ImagPart imag = im ? ImagPart(Array::held_scalar(*im)) : ImagPart();  // the one step that may throw
  return make_object<PyNdArray>(type, [&](PyNdArray* o) { new (&o->value) NdArray{Array::held_scalar(re), std::move(imag)}; });
}

PyObject* iter_next(PyObject* self) {
  return guarded(
      [&]() -> PyObject* {
        auto* it = reinterpret_cast<PyNdArrayIter*>(self);
        if (!try_borrow_exclusive(it->borrow_state)) raise(ApiError::runtime("Already borrowed"));
        ExclusiveBorrow guard(&it->borrow_state);
        if (it->next_index >= it->count) return nullptr;
        const uint64_t i = it->next_index;
        const Array& src = it->source.data;
        const Array* src_im = it->source.imag ? &*it->source.imag : nullptr;
        if (src.ndim() <= 1) {
          const size_t at = src.ndim() == 0 ? 0 : i;
          const double re = src.ptr()[at];
          const double im = src_im ? src_im->ptr()[at] : 0.0;
          ++it->next_index;
          guard.reset();
          return scalar_item(re, src_im ? &im : nullptr);
        }
        NdArray item{iteration_row(src, i), src_im ? ImagPart(iteration_row(*src_im, i)) : ImagPart()};
        ++it->next_index;
        guard.reset();
        return wrap_ndarray(std::move(item));
      },
      nullptr);
}

}  // namespace
}  // namespace kel::py

namespace kel::reg {

static void ndarray_items_conversion(ClassItems& it) {
  using namespace kel::py;
  it.slots.push_back({Py_tp_new, reinterpret_cast<void*>(ndarray_new)});
  it.slots.push_back({Py_mp_length, reinterpret_cast<void*>(ndarray_length)});
  it.slots.push_back({Py_tp_iter, reinterpret_cast<void*>(ndarray_iter)});
}
KEL_REGISTER_ITEMS(ndarray, creation, ndarray_items_conversion);

static void ndarray_iter_items(ClassItems& it) {
  it.slots.push_back({Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)});
  it.slots.push_back({Py_tp_iternext, reinterpret_cast<void*>(kel::py::iter_next)});
}
KEL_REGISTER_ITEMS(ndarray_iter, creation, ndarray_iter_items);

}  // namespace kel::reg
