/*
 * Checks two parts of the binding layer that need no running interpreter: turning a signature's
 * text into parameter records and counts, and the atomic word that tracks borrows of an object. In
 * that word a positive value counts shared borrows, -1 marks an exclusive one and 0 means free.
 */
#include <gtest/gtest.h>

#include "lib/py/py.hpp"

using kel::py::Signature;

TEST(Signature, ParsesDefaultsVarargsAndSelf) {
  Signature s = Signature::parse("isclose(a, b, rtol=1e-05, atol=1e-08)");
  EXPECT_EQ(s.call_name, "isclose()");
  ASSERT_EQ(s.params.size(), 4u);
  EXPECT_EQ(s.n_positional, 4u);
  EXPECT_EQ(s.n_required_positional, 2u);
  EXPECT_TRUE(s.params[2].has_default);

  Signature m = Signature::parse("astype($self, dtype)", "ndarray");
  // The class name is put in front for messages, and $self takes no parameter slot.
  EXPECT_EQ(m.call_name, "ndarray.astype()");
  ASSERT_EQ(m.params.size(), 1u);
  EXPECT_EQ(m.params[0].name, "dtype");

  Signature g = Signature::parse("meshgrid(*xi, indexing='xy')");
  EXPECT_TRUE(g.has_varargs);
  // The varargs entry sets a flag and is not stored as a parameter; what follows it can be given
  // by keyword only.
  ASSERT_EQ(g.params.size(), 1u);
  EXPECT_EQ(g.params[0].kind, kel::py::Param::KeywordOnly);
  EXPECT_EQ(g.n_positional, 0u);

  Signature q = Signature::parse("load_text(path, delimiter=',', skiprows=0)");
  // The comma inside the quoted default must not split the parameter.
  ASSERT_EQ(q.params.size(), 3u);
  EXPECT_EQ(q.params[1].name, "delimiter");
  Signature n = Signature::parse("interp(x, xp, fp, left=None, right=None)");
  EXPECT_TRUE(n.params[3].default_none);
}

TEST(Borrow, SharedAndExclusiveExcludeEachOther) {
  std::atomic<int64_t> w{0};
  EXPECT_TRUE(kel::py::try_borrow_shared(w));
  EXPECT_TRUE(kel::py::try_borrow_shared(w));
  EXPECT_EQ(w.load(), 2);
  EXPECT_FALSE(kel::py::try_borrow_exclusive(w));
  {
    // The guards take over the two borrows made above instead of adding their own: the count goes
    // from 2 to 0 when they end.
    kel::py::SharedBorrow a(&w), b(&w);
  }
  EXPECT_EQ(w.load(), 0);
  EXPECT_TRUE(kel::py::try_borrow_exclusive(w));
  EXPECT_EQ(w.load(), -1);
  EXPECT_FALSE(kel::py::try_borrow_shared(w));
  EXPECT_FALSE(kel::py::try_borrow_exclusive(w));
  { kel::py::ExclusiveBorrow g(&w); }
  EXPECT_EQ(w.load(), 0);
}
