// partition of a lane made of a few long monotone runs (rising then falling, blocks of sorted
// values): the median of first, middle and last is then far from the middle rank, and every
// split of the quickselect walks nearly the whole range. Instead the value is found by binary
// searches in the runs, and the lane is rebuilt from their pieces, each piece one copy. Below,
// argpartition's pass over sorted stretches.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kel::sorting::runs {

// Lane positions [begin, end), non-decreasing, or non-increasing when down.
struct Run {
  size_t begin, end;
  bool down;
};

// Shorter lanes are cheap for the quickselect whatever their shape.
constexpr size_t kMinLength = 1024;
// Runs must be this long on average, counted as the lane is read.
constexpr size_t kMeanRun = 256;

// Values sampled before the lane is read as runs.
constexpr size_t kSamples = 64;

// Cuts the n values src[0], src[step], ... into maximal monotone runs, a run going down when its
// second value is below its first. False, having stopped early, for a lane shorter than
// kMinLength, one holding NaN, one whose runs so far average under kMeanRun, and for a lane of
// one run or whose kSamples + 1 values at even steps from first to last are in order either
// way: its median of first, middle and last is then at or near its middle rank, which the
// quickselect handles at no loss.
bool find(const double* src, ptrdiff_t step, size_t n, std::vector<Run>& runs);

// With the runs find gave: writes the n values to out[0..n) as the selection of position k
// leaves them, Y being the value there in sorted order: those below Y, those equal to it, then
// the rest. With p the median of the first, middle and last value, the first pivot of every
// selection, those below p come first when Y is not below p, and those not below p last when
// it is: the order a first split around p keeps.
void select(const double* src, ptrdiff_t step, size_t n, size_t k, const std::vector<Run>& runs, double* out);

// argpartition's Lomuto pass over a range of long non-decreasing stretches (runs of sorted
// values, sorted lanes): a stretch's values below the pivot are its first ones,
// found by a binary search, and the pass moves them and the records they displace in a few
// copies. The stretches of a range must be kMeanStretch long on average for that to pay, and
// a lane kStretchLane long with stretches of kLaneMeanStretch (a lane not read so costs a count
// of its first breaks, so the limit is strict; its later ranges break up).
constexpr size_t kMeanStretch = 64;
constexpr size_t kLaneMeanStretch = 256;
constexpr size_t kStretchLane = 512;

// The positions in (lo, hi) whose value is not at least the one before (a NaN breaks both
// sides), ascending, into starts; false, having stopped early, once there are more than most.
bool stretch_starts(const double* v, size_t lo, size_t hi, size_t most, std::vector<size_t>& starts);

// sorting::lomuto_pass, record for record, of the records (v[i], t[i]), i in [lo, hi), around
// v[hi], for a range whose values are non-decreasing from lo and from each of starts
// (ascending, in (lo, hi)) up to the next. The records between j and s are those not below the
// pivot, in the order a queue keeps them: each front swaps with the one at j, the oldest, which
// goes to s, the back. So c fronts of a stretch met by a queue of d > 0 swap with its first c
// when c <= d, else go to j with the queue after them turned by c mod d; the others of the
// stretch join the back where they lie. Returns j.
//
// Room for a queue, and the stretches the pass leaves on either side of j, for the next pass:
// the starts of [lo, j) in fronts (a front piece of each stretch), and in queue[head..] the
// lengths of the pieces of [j, hi) in order, each non-decreasing (the queue turns whole pieces,
// cutting one). Kept (kept true) while the pieces the queue has turned number no more than a
// kPieceWork-th of the range: past that, reading the next range costs less.
constexpr size_t kPieceWork = 16;
struct PassRoom {
  std::vector<double> qv, qt;
  std::vector<size_t> fronts, queue, counts;
  size_t head = 0;
  bool kept = false;
};
size_t stretch_pass(double* v, double* t, size_t lo, size_t hi, std::span<const size_t> starts, PassRoom& room);

}  // namespace kel::sorting::runs
