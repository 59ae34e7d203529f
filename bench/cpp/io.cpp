// Text files against plain std::to_chars / std::from_chars loops with one write (read) of the
// whole text.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "io/io.hpp"

#include "registry.hpp"

// save_text/load_text of 10^6 values (10 columns) against the plain loops over the same
// values. Goal: within 1.5x.
KEL_BENCH_CASE("io/text") {
  // 100000 rows of 10 values.
  const size_t n = 1000000, cols = 10;
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1000, 1000);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  const size_t shape[2] = {n / cols, cols};
  auto arr = kel::Array::from_values(v, shape);
  const kel::NdArray a = kel::NdArray::real(std::move(*arr));
  // Two files, because each loader below reads back what its own writer left here; the saves must
  // therefore run before the loads.
  const std::string path = "/tmp/kel_bench_text.txt", plain = "/tmp/kel_bench_plain.txt";
  std::string text;
  const double t_save = best_of(5, [&] { (void)kel::io::save_text(path, a, "%.18e", " "); });
  const double t_plain_w = best_of(5, [&] {
    // clear keeps the capacity, so repetitions after the first append without growing the string.
    text.clear();
    char buf[64];
    for (size_t i = 0; i < n; ++i) {
      // Without a precision, to_chars writes the fewest digits that read back to the same double.
      auto r = std::to_chars(buf, buf + sizeof buf, v[i], std::chars_format::fixed);
      text.append(buf, r.ptr);
      // The tenth value of each row (i % 10 == 9) ends the line, the others are followed by a
      // blank; so the text ends in a newline.
      text += (i % cols == cols - 1) ? '\n' : ' ';
    }
    // Opening, truncating and closing are part of the measured time.
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  });
  const double t_load = best_of(5, [&] { (void)kel::io::load_text(path, std::nullopt, 0); });
  const double t_plain_r = best_of(5, [&] {
    // The size comes from the text the last plain save left in memory, which equals the length of
    // that file.
    std::string in(text.size(), '\0');
    const int fd = ::open(plain.c_str(), O_RDONLY);
    (void)!::read(fd, in.data(), in.size());
    ::close(fd);
    std::vector<double> out;
    out.reserve(n);
    const char* p = in.data();
    const char* e = p + in.size();
    while (p < e) {
      double x;
      auto r = std::from_chars(p, e, x);
      out.push_back(x);
      // Steps over the one separator after each number. The final newline brings p exactly to e,
      // which ends the loop.
      p = r.ptr + 1;
    }
  });
  std::remove(path.c_str());
  std::remove(plain.c_str());
  bench::row("save_text 10^6 values vs plain to_chars loop", t_save, t_plain_w, "io.text");
  bench::row("load_text 10^6 values vs plain from_chars loop", t_load, t_plain_r, "io.text");
}
