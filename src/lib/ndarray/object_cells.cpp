// The memory of ndarray objects: cells of one size carved from blocks of the storage
// allocator. A block whose cells are all free goes back to that allocator's cache, so the
// objects of the next burst (an iteration, a list of results) land on pages already touched
// instead of fresh ones; the cache gives idle blocks back to the system.
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "lib/core/memory.hpp"
#include "lib/ndarray/ndarray.hpp"

namespace kel::py {
namespace {

// A cell is the object alone: its block is the 2 MiB boundary below it (the allocator maps
// blocks of a huge page on that boundary). A word naming the block made every cell 16 bytes
// longer, and a list of items that much more memory to write and read back.
constexpr size_t kCell = (sizeof(PyNdArray) + 15) & ~size_t(15);
constexpr size_t kBlockBytes = memory::kHugePage;
constexpr size_t kBlockDoubles = kBlockBytes / sizeof(double);

struct Block {
  Block* prev = nullptr;  // the list of blocks with a free cell
  Block* next = nullptr;
  void* freed = nullptr;  // freed cells, linked through their first word
  uint32_t live = 0;
  uint32_t bumped = 0;    // cells handed out from the untouched end
  bool open = false;      // in the list
};

constexpr size_t kFirst = (sizeof(Block) + 15) & ~size_t(15);
constexpr size_t kCells = (kBlockBytes - kFirst) / kCell;

// The free-threaded interpreter runs deallocations without a global lock.
PyMutex g_mu = {0};
Block* g_open = nullptr;

// A fork sees the lists whole: the forking thread holds the lock across it. Registered after
// the storage allocator's own handlers, so that ours run first and the locks are taken in the
// order take_cell takes them.
void fork_prepare() { PyMutex_Lock(&g_mu); }
void fork_release() { PyMutex_Unlock(&g_mu); }
std::once_flag g_fork_hook;

void link(Block* b) {
  b->prev = nullptr;
  b->next = g_open;
  if (g_open) g_open->prev = b;
  g_open = b;
  b->open = true;
}

void unlink(Block* b) {
  if (b->prev) b->prev->next = b->next;
  else g_open = b->next;
  if (b->next) b->next->prev = b->prev;
  b->prev = b->next = nullptr;
  b->open = false;
}

Block* owner(void* cell) { return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(cell) & ~uintptr_t(kBlockBytes - 1)); }

// A cell, or null when no block can be had.
void* take_cell() noexcept {
  PyMutex_Lock(&g_mu);
  Block* b = g_open;
  if (!b) {
    double* p = nullptr;
    try {
      p = memory::allocate(kBlockDoubles, memory::Fill::any);
    } catch (...) {
    }
    // A block off the boundary could not name itself to its cells: refused like no memory.
    if (p && reinterpret_cast<uintptr_t>(p) % kBlockBytes) {
      memory::release(p, kBlockDoubles);
      p = nullptr;
    }
    if (!p) {
      PyMutex_Unlock(&g_mu);
      return nullptr;
    }
    std::call_once(g_fork_hook, [] { pthread_atfork(fork_prepare, fork_release, fork_release); });
    b = new (p) Block();
    link(b);
  }
  void* cell;
  if (b->freed) {
    cell = b->freed;
    b->freed = *static_cast<void**>(cell);
  } else {
    cell = reinterpret_cast<char*>(b) + kFirst + size_t(b->bumped++) * kCell;
  }
  ++b->live;
  if (!b->freed && b->bumped == kCells) unlink(b);
  PyMutex_Unlock(&g_mu);
  return cell;
}

void give_cell(void* cell) noexcept {
  Block* b = owner(cell);
  PyMutex_Lock(&g_mu);
  *static_cast<void**>(cell) = b->freed;
  b->freed = cell;
  if (!b->open) link(b);
  // The last open block stays, so that one object made and dropped in a loop does not take
  // and give back a block each time.
  if (--b->live == 0 && (b->prev || b->next)) {
    unlink(b);
    b->~Block();
    memory::release(reinterpret_cast<double*>(b), kBlockDoubles);
  }
  PyMutex_Unlock(&g_mu);
}

// The class's allocator: a cleared object of one reference, as the generic allocator gives.
PyObject* cell_alloc(PyTypeObject* t, Py_ssize_t) {
  void* cell = take_cell();
  if (!cell) return PyErr_NoMemory();
  std::memset(cell, 0, sizeof(PyNdArray));
  return PyObject_Init(static_cast<PyObject*>(cell), t);
}

void cell_free(void* o) { give_cell(o); }

}  // namespace

PyNdArray* new_ndarray_uncleared(PyTypeObject* t) {
  void* cell = take_cell();
  if (!cell) {
    PyErr_NoMemory();
    throw PyFail{};
  }
  PyObject_Init(static_cast<PyObject*>(cell), t);
  return static_cast<PyNdArray*>(cell);
}

}  // namespace kel::py

namespace kel::reg {

static void ndarray_items_cells(ClassItems& it) {
  it.slots.push_back({Py_tp_alloc, reinterpret_cast<void*>(kel::py::cell_alloc)});
  it.slots.push_back({Py_tp_free, reinterpret_cast<void*>(kel::py::cell_free)});
}
KEL_REGISTER_ITEMS(ndarray, creation, ndarray_items_cells);

}  // namespace kel::reg
