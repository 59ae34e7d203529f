// Polynomials on coefficient lists (highest power first, aligned at the constant term), without
// the interpreter. Every input list is the row-major data of an array; results are new arrays.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel::poly {

using List = std::vector<double>;

// The element count of a rows x cols matrix about to be built: past 2^63-1 a ValueError,
// from 2^60 elements std::bad_alloc, before anything is allocated.
Result<size_t> checked_matrix(unsigned __int128 rows, unsigned __int128 cols);

Array polyval(const List& c, const Array& x);  // the shape of x
List polyder(List c, uint64_t m);
Result<Array> polyint(std::span<const double> c, uint64_t m, double k);  // one buffer, the result's
// The sum, difference and product of two coefficient sequences, as new 1-D arrays.
Array polyadd(std::span<const double> a, std::span<const double> b);
Array polysub(std::span<const double> a, std::span<const double> b);
Array polymul(std::span<const double> a, std::span<const double> b);
Result<std::pair<List, List>> polydiv(const List& u, const List& v);
List poly_from_roots(const List& roots);
Result<List> polyroots(const List& c);
Result<List> polyfit(const List& x, const List& y, uint64_t deg);

}  // namespace kel::poly
