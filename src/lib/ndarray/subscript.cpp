// Integer and mask subscripts (a[k], a[[True, False]], a[mask]) and item assignment at one
// position of the first axis (a[k] = value).
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/core/memory.hpp"
#include "lib/py/convert.hpp"
#include "lib/ndarray/ndarray.hpp"

namespace kel::py {

namespace {

// The integer protocol for subscripts: false (error discarded) when key is no integer or
// does not fit 64 bits.
bool integer_key(PyObject* key, int64_t& out) {
  Ref idx(PyNumber_Index(key));
  if (!idx) {
    PyErr_Clear();
    return false;
  }
  long long v = PyLong_AsLongLong(idx.get());
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = v;
  return true;
}

// Position k of an axis of length n, negative counting from the end.
bool normalise(int64_t k, size_t n, size_t& out) {
  const int64_t len = static_cast<int64_t>(n);  // lengths fit 63 bits
  const int64_t i = k < 0 ? k + len : k;
  if (i < 0 || i >= len) return false;
  out = static_cast<size_t>(i);
  return true;
}

// Sub-array i along the first axis, copied row-major.
Array row_copy(const Array& a, size_t i) {
  Shape shape(a.shape().begin() + 1, a.shape().end());
  Strides strides(a.strides().begin() + 1, a.strides().end());
  Array r = unwrap_shape(Array::uninit(shape));
  if (r.size() == 0) return r;
  double* out = r.ptr();
  for_each_element(View{a.ptr() + static_cast<ptrdiff_t>(i) * a.stride(0), shape, strides},
                   [&](double& x) { *out++ = x; });
  return r;
}

PyObject* number(double re, const std::optional<double>& im) {
  return check(im ? PyComplex_FromDoubles(re, *im) : PyFloat_FromDouble(re));
}

PyObject* integer_item(const NdArray& a, int64_t k) {
  if (a.ndim() == 0) {
    std::optional<double> im;
    if (a.imag) im = *a.imag->ptr();
    return number(*a.data.ptr(), im);
  }
  size_t i;
  if (!normalise(k, a.data.dim(0), i)) raise(ApiError::index("Index out of bounds"));
  if (a.ndim() == 1) {
    auto at = [i](const Array& x) { return x.ptr()[static_cast<ptrdiff_t>(i) * x.stride(0)]; };
    std::optional<double> im;
    if (a.imag) im = at(*a.imag);
    return number(at(a.data), im);
  }
  NdArray r{row_copy(a.data, i), std::nullopt};
  if (a.imag) r.imag = row_copy(*a.imag, i);
  return wrap_ndarray(std::move(r));
}

// Ascending row-major positions p < n whose flag is set, written without a branch (every
// position is stored, the next one overwrites it unless it was kept): pos has room for n.
template <class Flag>
size_t flagged_positions(const Flag* f, size_t n, uint64_t* pos) {
  size_t c = 0;
  for (size_t p = 0; p < n; ++p) {
    pos[c] = p;
    c += f[p] != Flag(0);  // NaN counts as set, -0.0 as clear
  }
  return c;
}

// The elements of one part at the ascending row-major positions pos[0 .. count - 1]: read in
// place when the part is row-major, else from a row-major copy of its leading elements up to
// the last position.
Array gather_positions(const Array& part, const uint64_t* pos, size_t count) {
  const size_t n1[1] = {count};
  Array r = unwrap_shape(Array::uninit(n1));
  if (count == 0) return r;
  double* __restrict out = r.ptr();
  if (part.is_c_contiguous()) {
    const double* src = part.ptr();
    for (size_t k = 0; k < count; ++k) out[k] = src[pos[k]];
    return r;
  }
  const size_t limit = static_cast<size_t>(pos[count - 1]) + 1;
  const memory::Scratch<double> buf(limit);
  copy_elements_into({buf.get(), limit}, 0, limit, part);
  const double* src = buf.get();
  for (size_t k = 0; k < count; ++k) out[k] = src[pos[k]];
  return r;
}

NdArray gather_positions(const NdArray& a, const uint64_t* pos, size_t count) {
  if (a.imag && count > 0 && a.data.is_c_contiguous() && a.imag->is_c_contiguous()) {
    // Both parts in place: one pass over the positions reads each of them once.
    const size_t n1[1] = {count};
    NdArray r{unwrap_shape(Array::uninit(n1)), unwrap_shape(Array::uninit(n1))};
    double* __restrict re = r.data.ptr();
    double* __restrict im = r.imag->ptr();
    const double* sre = a.data.ptr();
    const double* sim = a.imag->ptr();
    for (size_t k = 0; k < count; ++k) {
      const uint64_t p = pos[k];
      re[k] = sre[p];
      im[k] = sim[p];
    }
    return r;
  }
  NdArray r{gather_positions(a.data, pos, count), std::nullopt};
  if (a.imag) r.imag = gather_positions(*a.imag, pos, count);
  return r;
}

// sel[p] marks row-major position p; entries past the array are ignored.
NdArray gather(const NdArray& a, const std::vector<uint8_t>& sel) {
  const size_t n = std::min(sel.size(), a.size());
  const memory::Scratch<uint64_t> pos(n);
  return gather_positions(a, pos.get(), flagged_positions(sel.data(), n, pos.get()));
}

// The flags of a list of bools, read under the list's lock (only identity tests run there).
std::vector<uint8_t> list_flags(PyObject* list) {
  std::vector<uint8_t> m;
  bool bad = false, no_memory = false;
  Py_BEGIN_CRITICAL_SECTION(list);
  try {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    m.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(list, i);
      if (item == Py_True) m.push_back(1);
      else if (item == Py_False) m.push_back(0);
      else {
        bad = true;
        break;
      }
    }
  } catch (std::bad_alloc&) {
    no_memory = true;
  }
  Py_END_CRITICAL_SECTION();
  if (no_memory) throw std::bad_alloc();
  if (bad) raise(ApiError::type("Boolean index list must contain only booleans"));
  return m;
}

// a[key] for an ndarray key: its non-zero values (NaN included) select, read in its row-major
// order. Only the positions inside the indexed array are read, under the key's shared borrow.
NdArray gather_by_array(const NdArray& a, PyObject* key) {
  PyNdArray* k = as_ndarray(key);
  if (!try_borrow_shared(k->borrow_state)) raise(ApiError::type("Unsupported index type"));
  SharedBorrow hold(&k->borrow_state);
  const Array& m = k->value.data;
  const size_t n = std::min(a.size(), m.size());
  const memory::Scratch<uint64_t> pos(n);
  size_t count;
  if (m.is_c_contiguous()) {
    count = flagged_positions(m.ptr(), n, pos.get());
  } else {
    const memory::Scratch<double> vals(n);
    copy_elements_into({vals.get(), n}, 0, n, m);
    count = flagged_positions(vals.get(), n, pos.get());
  }
  hold.reset();
  return gather_positions(a, pos.get(), count);
}

}  // namespace

PyObject* ndarray_subscript(PyObject* self, PyObject* key) {
  return guarded(
      [&]() -> PyObject* {
        ArrayRef a = self_shared(self);
        int64_t k;
        if (integer_key(key, k)) return integer_item(*a, k);
        if (PyList_Check(key)) return wrap_ndarray(gather(*a, list_flags(key)));
        if (is_ndarray(key)) return wrap_ndarray(gather_by_array(*a, key));
        raise(ApiError::type("Unsupported index type"));
      },
      nullptr);
}

namespace {

// a[k] = val once k is an integer. A complex value gives a real array its zero imag once the
// index is known inside, and that imag stays when the layout test then refuses the write. Both
// parts' layouts are tested before anything is written, so a refused write leaves data as it was.
void write_row(NdArray& dst, int64_t k, const NdArray& val) {
  size_t i;
  const size_t n = dst.data.dim(0);
  if (!normalise(k, n, i)) raise(ApiError::index("Index out of bounds"));
  const size_t row = dst.size() / n;
  const size_t start = i * row;
  if (val.imag && !dst.imag) dst.imag = unwrap_shape(Array::zeros(dst.shape()));
  if (!dst.data.is_c_contiguous() || (dst.imag && !dst.imag->is_c_contiguous()))
    raise(ApiError::value("Non-contiguous array"));
  copy_elements_into({dst.data.ptr(), dst.size()}, start, row, val.data);
  if (dst.imag) {
    std::span<double> im(dst.imag->ptr(), dst.size());
    if (val.imag) copy_elements_into(im, start, row, *val.imag);
    else std::fill_n(im.data() + start, row, 0.0);
  }
}

}  // namespace

int ndarray_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  return guarded(
      [&]() -> int {
        if (!value) raise(ApiError::not_implemented("can't delete item"));
        ArrayMut a = self_exclusive(self);
        int64_t k;
        {
          Ref idx(PyNumber_Index(key));
          long long v = idx ? PyLong_AsLongLong(idx.get()) : -1;
          if (!idx || (v == -1 && PyErr_Occurred())) {
            add_param_note("index");
            throw PyFail{};
          }
          k = v;
        }
        NdArray& dst = *a;
        if (dst.ndim() == 0) raise(ApiError::index("Scalar array does not support item assignment"));
        // An array is read in place under its shared borrow, with no copy of it first (a borrow
        // refused takes the conversion's road and its error).
        SharedBorrow held;
        if (const NdArray* v = conv::assigned_in_place(value, held)) {
          write_row(dst, k, *v);
          return 0;
        }
        write_row(dst, k, conv::unwrap(conv::assigned_value_to_array(value)));
        return 0;
      },
      -1);
}

}  // namespace kel::py
