// The shape vector on both sides of its inline room, the imaginary-part holder of NdArray and
// the 0-d value that holds its element itself.
#include <gtest/gtest.h>

#include <bit>
#include <new>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "lib/core/array.hpp"

using namespace kel;

namespace {

// Copies the items into a std::vector, so a Shape can be compared with a plain list and gtest can
// print both sides on a mismatch.
std::vector<size_t> items(const Shape& s) { return {s.begin(), s.end()}; }

// Counts up from 10, so iota(3) is {10, 11, 12}: no item equals its own index or a zero left by
// missed initialisation.
std::vector<size_t> iota(size_t n) {
  std::vector<size_t> v(n);
  std::iota(v.begin(), v.end(), size_t(10));
  return v;
}

}  // namespace

class SmallVecSizes : public ::testing::TestWithParam<size_t> {};

// Runs one list of n items through construction, copies, moves and edits, comparing with a
// std::vector after each step so that a failure points at the operation that broke it.
TEST_P(SmallVecSizes, CopyMoveAndEditKeepTheItems) {
  const size_t n = GetParam();
  const std::vector<size_t> want = iota(n);
  Shape a;
  for (size_t v : want) a.push_back(v);
  EXPECT_EQ(items(a), want);
  Shape b(std::span<const size_t>(want.data(), want.size()));
  EXPECT_TRUE(a == b);

  Shape c(a);  // copy leaves the source alone
  EXPECT_EQ(items(c), want);
  EXPECT_EQ(items(a), want);
  Shape d(std::move(c));
  EXPECT_EQ(items(d), want);
  // Reading c after the move is deliberate: the test requires a moved-from Shape to be empty, not
  // merely destructible.
  EXPECT_TRUE(c.empty());
  c.push_back(7);  // a moved-from vector is usable again
  EXPECT_EQ(items(c), std::vector<size_t>{7});

  Shape e{1, 2, 3, 4, 5, 6, 7, 8, 9};
  e = std::move(d);  // over a heap block
  EXPECT_EQ(items(e), want);
  Shape f{1};
  f = e;  // copy over an inline one
  EXPECT_EQ(items(f), want);
  // The reference makes f both source and target of the copy; an assignment that released or
  // cleared its target first would lose the items here.
  const Shape& self = f;
  f = self;
  EXPECT_EQ(items(f), want);

  // w is the model, and each edit is made to both vectors. For n = 3 the items go {99, 10, 11,
  // 12}, {99, 10, 98, 11, 12}, {99, 98, 11, 12}, {99, 98, 11}. For n = 0 the two inserts come
  // first so that erase(1) has a second item to remove.
  std::vector<size_t> w = want;
  f.insert(0, 99);
  w.insert(w.begin(), 99);
  EXPECT_EQ(items(f), w);
  f.insert(f.size() / 2, 98);
  w.insert(w.begin() + static_cast<ptrdiff_t>(w.size() / 2), 98);
  EXPECT_EQ(items(f), w);
  f.erase(1);
  w.erase(w.begin() + 1);
  EXPECT_EQ(items(f), w);
  f.pop_back();
  w.pop_back();
  EXPECT_EQ(items(f), w);
  // Two inserts, an erase and a pop leave n items again, so this appends six copies of 3, which
  // can push a list that was inline into a heap block.
  f.resize(n + 6, 3);
  w.resize(n + 6, 3);
  EXPECT_EQ(items(f), w);
  EXPECT_EQ(f.back(), 3u);
  f.clear();
  EXPECT_TRUE(f.empty());
}

// ObjectLayout below caps a Shape at 48 bytes, room for six 8-byte items at most, so the counts
// from 8 up need a heap block while 0 and 1 test the short end.
INSTANTIATE_TEST_SUITE_P(AroundTheInlineRoom, SmallVecSizes, ::testing::Values(0, 1, 3, 4, 5, 8, 9, 32, 1000));

TEST(SmallVec, CountsPastThirtyTwoBitsAreRefused) {
  SmallVec<uint8_t> v(size_t(3), uint8_t(1));
  // 2^32 is the first count a 32-bit field cannot hold; cut to 32 bits it would become 0 and the
  // reserve would seem to succeed. The refusal must also leave the three items in place.
  EXPECT_THROW(v.reserve(size_t(1) << 32), std::bad_alloc);
  EXPECT_EQ(v.size(), 3u);
  // UINT32_MAX >> 20 is 4095, a count within range: capacity grows, but size and items stay.
  v.reserve(size_t(UINT32_MAX) >> 20);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2], 1u);
}

TEST(ArrayRanks, LayoutsPastTheInlineRoom) {
  for (size_t nd : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 32u}) {
    std::vector<size_t> shape(nd, 1);
    // Only the first six axes are longer than one, alternating 2 and 3, so even 32 axes give just
    // 216 elements. Rank 0 keeps an empty shape and one element.
    for (size_t i = 0; i < nd && i < 6; ++i) shape[i] = 2 + i % 2;
    Array a = unwrap_shape(Array::zeros(shape));
    for (size_t i = 0; i < a.size(); ++i) a.ptr()[i] = double(i);
    const Strides cs = c_strides(shape);
    EXPECT_EQ(a.ndim(), nd);
    EXPECT_TRUE(a.strides() == cs);
    Array moved = std::move(a);
    EXPECT_EQ(std::vector<size_t>(moved.shape().begin(), moved.shape().end()), shape);
    Array c = moved.clone();
    EXPECT_TRUE(c.shape() == moved.shape() && c.strides() == moved.strides());
    EXPECT_EQ(c.to_vector(), moved.to_vector());
    EXPECT_NE(c.ptr(), moved.ptr());
  }
}

TEST(ImagPart, BehavesAsAnOptionalArray) {
  ImagPart none;
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(static_cast<bool>(none));
  ImagPart from_null(std::nullopt);
  EXPECT_FALSE(from_null);
  ImagPart from_empty_opt(std::optional<Array>{});
  EXPECT_FALSE(from_empty_opt);

  ImagPart p(Array::scalar(2.5));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->flat_get(0), 2.5);
  EXPECT_EQ((*p).flat_get(0), 2.5);
  ImagPart q(std::optional<Array>(Array::scalar(-1.0)));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->flat_get(0), -1.0);

  // Only the address is kept, for comparison; it is not read through after emplace has replaced
  // the array.
  const double* block = p->ptr();
  Array& e = p.emplace(Array::vector(std::vector<double>{1, 2, 3}));
  EXPECT_EQ(&e, &*p);
  EXPECT_EQ(p->size(), 3u);
  EXPECT_NE(p->ptr(), block);

  // The assignments alternate between emptying and filling, so each one starts from the opposite
  // state.
  p = std::nullopt;
  EXPECT_FALSE(p);
  p = Array::scalar(4.0);
  EXPECT_EQ(p->flat_get(0), 4.0);
  p = std::optional<Array>{};
  EXPECT_FALSE(p);
  p = std::optional<Array>(Array::scalar(5.0));
  EXPECT_EQ(p->flat_get(0), 5.0);
  p.reset();
  EXPECT_FALSE(p);

  ImagPart r(std::move(q));
  EXPECT_TRUE(r);
  EXPECT_EQ(r->flat_get(0), -1.0);
  const ImagPart& cr = r;
  EXPECT_EQ(cr->flat_get(0), -1.0);
}

TEST(ImagPart, NdArrayPartsCloneApart) {
  NdArray real = NdArray::real(Array::scalar(1.0));
  EXPECT_FALSE(real.is_complex());
  EXPECT_FALSE(real.clone().is_complex());
  NdArray z = NdArray::complex(Array::scalar(1.0), Array::scalar(2.0));
  ASSERT_TRUE(z.is_complex());
  NdArray c = z.clone();
  ASSERT_TRUE(c.is_complex());
  EXPECT_EQ(c.imag->flat_get(0), 2.0);
  EXPECT_NE(c.imag->ptr(), z.imag->ptr());
  NdArray m = std::move(c);
  EXPECT_TRUE(m.is_complex());
  EXPECT_EQ(m.imag->flat_get(0), 2.0);
}

TEST(ObjectLayout, ValueStaysSmall) {
  // Every live ndarray holds one NdArray: storage handle, offset, layout and the imag pointer.
  EXPECT_LE(sizeof(Shape), 48u);
  EXPECT_LE(sizeof(Array), 48u);
  // The bound leaves eight bytes beyond the 48 allowed for Array, enough for one pointer.
  EXPECT_LE(sizeof(NdArray), 56u);
}

TEST(ArrayRanks, SetLayoutReadsItsOwnLayoutOnEitherSideOfTheInlineRoom) {
  // (rows, cols) -> (cols) and back, reading the old layout while the new one is written.
  const size_t shape[] = {3, 4, 2};
  Array a = unwrap_shape(Array::uninit(shape));
  for (size_t i = 0; i < a.size(); ++i) a.ptr()[i] = double(i);
  // Elements are numbered by their place in storage, so an expected value is also an offset. The C
  // strides are {8, 2, 1}; keeping the last axis gives length 2 and stride 1, and from offset 5
  // that reads 5 and 6.
  a.set_layout(a.shape().subspan(2), a.strides().subspan(2), 5);
  EXPECT_EQ(std::vector<size_t>(a.shape().begin(), a.shape().end()), std::vector<size_t>{2});
  EXPECT_EQ(a.stride(0), 1);
  EXPECT_EQ(a.to_vector(), (std::vector<double>{5.0, 6.0}));
  const size_t grown[] = {2, 1, 1};
  const ptrdiff_t steps[] = {-3, 7, 9};
  // The first axis steps back from offset 4 to 4 - 3 = 1. Strides 7 and 9 belong to axes of length
  // one and move nothing, but must still be stored.
  a.set_layout(grown, steps, 4);
  EXPECT_EQ(a.ndim(), 3u);
  EXPECT_EQ(a.to_vector(), (std::vector<double>{4.0, 1.0}));
  a.set_layout(a.shape(), a.strides(), 23);  // the block read while it is replaced
  EXPECT_EQ(std::vector<ptrdiff_t>(a.strides().begin(), a.strides().end()), (std::vector<ptrdiff_t>{-3, 7, 9}));
  EXPECT_EQ(a.to_vector(), (std::vector<double>{23.0, 20.0}));
  a.set_layout({}, {}, 7);
  EXPECT_EQ(a.ndim(), 0u);
  EXPECT_EQ(a.to_vector(), std::vector<double>{7.0});
  // Changing the layout leaves the storage alone: all 24 elements remain, though the view now
  // shows one.
  EXPECT_EQ(a.storage().size(), 24u);
}

TEST(ArrayRanks, ShapeSpansCompareWithShapes) {
  const size_t s23[] = {2, 3};
  Array a = unwrap_shape(Array::zeros(s23));
  Array b = unwrap_shape(Array::zeros(s23));
  const Shape sh{2, 3};
  EXPECT_TRUE(a.shape() == b.shape());
  EXPECT_TRUE(a.shape() == sh && sh == a.shape());
  EXPECT_FALSE(a.shape() == Shape({3, 2}));
  EXPECT_TRUE(a.strides() == b.strides());
  // The spans differ in length, two strides against one, which must compare unequal.
  EXPECT_FALSE(a.strides() == StridesSpan(b.strides().subspan(1)));
  const Shape picked = a.ndim() > 1 ? a.shape() : sh;  // a span converts to a Shape, not back
  EXPECT_EQ(items(picked), (std::vector<size_t>{2, 3}));
}

TEST(HeldScalar, TheDefaultArrayHoldsPositiveZeroWithoutABlock) {
  Array a;
  EXPECT_EQ(a.ndim(), 0u);
  EXPECT_EQ(a.storage().size(), 1u);
  // An element address within the object's own bytes shows that the value is held in place.
  // Comparing bits below also tells 0.0 from -0.0, which compare equal as doubles.
  const auto* lo = reinterpret_cast<const unsigned char*>(&a);
  const auto* at = reinterpret_cast<const unsigned char*>(a.ptr());
  EXPECT_TRUE(at >= lo && at < lo + sizeof(Array));
  EXPECT_EQ(std::bit_cast<uint64_t>(a.flat_get(0)), 0u);
  NdArray v;  // a value made first and assigned later starts the same way
  EXPECT_EQ(std::bit_cast<uint64_t>(v.data.flat_get(0)), 0u);
  EXPECT_FALSE(v.is_complex());
}

TEST(HeldScalar, ALayoutWithAxesMovesTheElementToABlock) {
  for (size_t nd : {1u, 3u}) {
    Array a = Array::held_scalar(-3.25);
    const std::vector<size_t> ones(nd, 1);
    const std::vector<ptrdiff_t> steps(nd, 1);
    a.set_layout(ones, steps, 0);
    EXPECT_EQ(a.ndim(), nd);
    EXPECT_EQ(a.to_vector(), std::vector<double>{-3.25});
    const auto* lo = reinterpret_cast<const unsigned char*>(&a);
    const auto* at = reinterpret_cast<const unsigned char*>(a.ptr());
    EXPECT_FALSE(at >= lo && at < lo + sizeof(Array));
    Array back = std::move(a);
    // Dropping the axes again must still find the element, now at offset 0 of the block.
    back.set_layout({}, {}, 0);
    EXPECT_EQ(back.flat_get(0), -3.25);
  }
}

TEST(HeldScalar, KeepsItsElementInItselfAndClonesIntoABlock) {
  Array a = Array::held_scalar(-2.5);
  EXPECT_EQ(a.ndim(), 0u);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(a.storage().size(), 1u);
  EXPECT_EQ(a.offset(), 0);
  const auto* lo = reinterpret_cast<const unsigned char*>(&a);
  const auto* at = reinterpret_cast<const unsigned char*>(a.ptr());
  EXPECT_TRUE(at >= lo && at < lo + sizeof(Array));  // no block of its own
  *a.ptr() = 7.0;
  EXPECT_EQ(a.flat_get(0), 7.0);

  // A held element lives inside its object, so its address changes with the move; pointers taken
  // from a do not follow it.
  Array moved = std::move(a);  // the element moves with the value
  EXPECT_EQ(moved.flat_get(0), 7.0);
  EXPECT_EQ(moved.storage().size(), 1u);
  Array over = Array::vector(std::vector<double>{1, 2});
  over = std::move(moved);  // a block given back, the held element taken over
  EXPECT_EQ(over.flat_get(0), 7.0);

  std::optional<Array> c(over.clone());
  const auto* olo = reinterpret_cast<const unsigned char*>(&over);
  const auto* cat = reinterpret_cast<const unsigned char*>(c->ptr());
  EXPECT_FALSE(cat >= olo && cat < olo + sizeof(Array));
  Array taken = std::move(*c);  // a clone's element stays where it was
  // Unlike the held element above, a clone's element sits in a block, so a move hands the block
  // over and the address stays the same.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(taken.ptr()), cat);
  *over.ptr() = 1.0;
  EXPECT_EQ(taken.flat_get(0), 7.0);
  EXPECT_EQ(over.to_vector(), std::vector<double>{1.0});
  EXPECT_TRUE(over.is_c_contiguous() && over.is_dense());

  NdArray z{Array::held_scalar(1.0), ImagPart(Array::held_scalar(2.0))};
  EXPECT_EQ(z.imag->flat_get(0), 2.0);
  NdArray zc = z.clone();
  EXPECT_EQ(zc.imag->flat_get(0), 2.0);
  EXPECT_NE(zc.imag->ptr(), z.imag->ptr());
}
