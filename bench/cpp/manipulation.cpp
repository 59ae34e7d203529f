// In-place writers and selections against a memcpy of the same bytes or plain loops of the
// same selection.
#include <cstring>
#include <span>
#include <vector>

#include "manipulation/manipulation.hpp"

#include "registry.hpp"

using namespace kel;

namespace {

Array filled(std::span<const size_t> shape, double (*f)(size_t)) {
  Array a = *Array::uninit(shape);
  for (size_t i = 0, n = a.size(); i < n; ++i) a.ptr()[i] = f(i);
  return a;
}

}  // namespace

// At 10^3, 10^5 and 10^7 elements (no pool): copyto of the same shape against a memcpy of the
// same bytes; copyto of one row broadcast to every row, putmask with as many values as
// positions, take_along_axis along the last axis and compress along axis 0 against a plain C
// loop of the same selection. Goals from 10^6: copyto same-shape >= 70% of memcpy; the others
// within 1.5x of the plain loop. (The per-call goal at 10^3 is measured through the module.)
KEL_BENCH_CASE("manipulation/writers") {
  for (size_t n : {size_t(1000), size_t(100000), size_t(10000000)}) {
    const int reps = n <= 100000 ? 200 : 10;
    const size_t cols = n <= 1000 ? 40 : 1000, rows = n / cols;
    const size_t sh[2] = {rows, cols};
    const size_t row1[1] = {cols};
    const bool judged = n >= 1000000;
    const char* memcpy_goal = judged ? "manipulation.copyto_memcpy" : "";
    const char* loop_goal = judged ? "manipulation.plain" : "";
    const std::string at = std::format("n={} ({}x{})", n, rows, cols);

    Array dst = *Array::zeros(sh);
    const Array src = filled(sh, [](size_t i) { return double(i); });
    const Array row = filled(row1, [](size_t i) { return double(i); });
    const double t_memcpy = best_of(reps, [&] { std::memcpy(dst.ptr(), src.ptr(), n * sizeof(double)); });
    const double t_copy = best_of(reps, [&] { (void)manip::copyto(dst, src); });
    bench::row("copyto same shape vs memcpy " + at, t_copy, t_memcpy, memcpy_goal);

    const double t_row_loop = best_of(reps, [&] {
      double* d = dst.ptr();
      const double* s = row.ptr();
      for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) d[r * cols + c] = s[c];
    });
    const double t_row = best_of(reps, [&] { (void)manip::copyto(dst, row); });
    bench::row("copyto one row broadcast vs loop " + at, t_row, t_row_loop, loop_goal);

    const Array mask = filled(sh, [](size_t i) { return double((i * 2654435761u >> 7) & 1); });
    const double t_mask_loop = best_of(reps, [&] {
      double* d = dst.ptr();
      const double* m = mask.ptr();
      const double* v = src.ptr();
      for (size_t p = 0; p < n; ++p)
        if (m[p] != 0.0) d[p] = v[p];
    });
    const double t_mask = best_of(reps, [&] { (void)manip::putmask(dst, mask, src); });
    bench::row("putmask n = N vs loop " + at, t_mask, t_mask_loop, loop_goal);

    const Array idx = filled(sh, [](size_t i) { return double((i * 7919) % 40 % 40); });
    const double t_take_loop = best_of(reps, [&] {
      Array out = *Array::uninit(sh);
      const double* s = src.ptr();
      const double* q = idx.ptr();
      double* o = out.ptr();
      for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) o[r * cols + c] = s[r * cols + size_t(q[r * cols + c])];
      sink = o[0];
    });
    const double t_take = best_of(reps, [&] { sink = manip::take_along_axis(src, idx, -1)->ptr()[0]; });
    bench::row("take_along_axis last axis vs loop " + at, t_take, t_take_loop, loop_goal);

    std::vector<double> cond(rows);
    for (size_t r = 0; r < rows; ++r) cond[r] = (r % 3) != 0;
    const Array condition = Array::vector(cond);
    const double t_comp_loop = best_of(reps, [&] {
      size_t k = 0;
      for (size_t r = 0; r < rows; ++r) k += cond[r] != 0.0;
      const size_t osh[2] = {k, cols};
      Array out = *Array::uninit(osh);
      double* o = out.ptr();
      for (size_t r = 0; r < rows; ++r)
        if (cond[r] != 0.0) {
          std::memcpy(o, src.ptr() + r * cols, cols * sizeof(double));
          o += cols;
        }
      sink = out.ptr()[0];
    });
    const double t_comp = best_of(reps, [&] { sink = manip::compress(condition, src, 0)->ptr()[0]; });
    bench::row("compress axis 0 vs loop " + at, t_comp, t_comp_loop, loop_goal);
  }
}
