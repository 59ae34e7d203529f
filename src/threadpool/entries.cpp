// Python side of the worker pool: the thread-count and threshold functions and the class
// parallel_context. All of them keep the interpreter lock for the whole call.
#include <algorithm>
#include <optional>

#include "lib/py/py.hpp"
#include "lib/py/classes.hpp"
#include "threadpool/pool.hpp"

namespace kel::py {
namespace {

// Zero means the default, which honours QUARZEL_NUM_THREADS; any other request is capped at the
// processor count. On 8 processors 64 becomes 8, and 0 becomes 4 when the variable is set to 4.
uint64_t requested_count(uint64_t num_threads) {
  return num_threads == 0 ? pool::default_num_threads()
                          : std::min<uint64_t>(num_threads, pool::processor_count());
}

KEL_FUNCTION(threadpool, set_num_threads, "set_num_threads(num_threads=0)",
             "设置线程数（Python 接口）\n"
             "\n"
             "【参数】\n"
             "- `num_threads`: 线程数，0 表示自动检测（CPU 核心数）\n"
             "\n"
             "【使用示例】\n"
             "```python\n"
             "import quarzel as qz\n"
             "qz.set_num_threads(4)\n"
             "```") {
  const uint64_t n = args.u64_or(0, 0);
  // Builds a new pool even when the count stays the same. The previous one ends with its last
  // handle, so a caller that still holds one can finish its work.
  pool::rebuild_global_pool(requested_count(n));
  return Py_NewRef(Py_None);
}

KEL_FUNCTION_NOARGS(threadpool, get_num_threads, "get_num_threads()", "获取当前线程数（Python 接口）") {
  uint64_t n = pool::NUM_THREADS.load(std::memory_order_seq_cst);
  // Zero means that this process has no global pool yet, which is also the state after a fork.
  // get_global_pool builds one and stores its count before it returns, so the second load sees the
  // real number.
  if (n == 0) {
    pool::get_global_pool();
    n = pool::NUM_THREADS.load(std::memory_order_seq_cst);
  }
  return check(PyLong_FromUnsignedLongLong(n));
}

// Counts the processors in the affinity mask when that can be read, so it may be lower than the
// machine's total. The size of the pool has no influence on it.
KEL_FUNCTION_NOARGS(threadpool, get_num_cpus, "get_num_cpus()", "获取 CPU 核心数（Python 接口）") {
  return check(PyLong_FromSize_t(pool::processor_count()));
}

KEL_FUNCTION_NOARGS(threadpool, get_parallel_thresholds, "get_parallel_thresholds()",
                    "获取并行阈值（Python 接口）\n"
                    "- cheap: 访存密集型（加/减/乘/除等）阈值\n"
                    "- medium: 中等代价（sqrt/reciprocal 等）阈值\n"
                    "- expensive: 计算密集型（sin/exp/log 等）阈值") {
  Ref d(check(PyDict_New()));
  const std::pair<const char*, size_t> items[] = {{"cheap", ParallelThresholds::cheap()},
                                                  {"medium", ParallelThresholds::medium()},
                                                  {"expensive", ParallelThresholds::expensive()}};
  for (const auto& [key, value] : items) {
    Ref v(check(PyLong_FromSize_t(value)));
    // The dictionary takes its own reference to the value, so v may drop its reference at the end
    // of each round. On failure Python's error is already set and PyFail only carries control out.
    if (PyDict_SetItemString(d.get(), key, v.get()) < 0) throw PyFail{};
  }
  return d.release();
}

KEL_FUNCTION(threadpool, set_parallel_thresholds, "set_parallel_thresholds(cheap=None, medium=None, expensive=None)",
             "设置并行阈值（Python 接口）\n"
             "\n"
             "【参数】\n"
             "- `cheap`: 访存密集型阈值（加/减/乘/除等），默认 262144\n"
             "- `medium`: 中等代价阈值（sqrt/reciprocal 等），默认 49152\n"
             "- `expensive`: 计算密集型阈值（sin/exp/log 等），默认 32768\n"
             "\n"
             "【使用示例】\n"
             "```python\n"
             "import quarzel as qz\n"
             "qz.set_parallel_thresholds(cheap=131072, expensive=16384)\n"
             "```") {
  // Every value is converted before anything is stored.
  std::optional<uint64_t> v[3];
  // An argument that was not given stays empty, and the second loop then leaves its threshold as
  // it was.
  for (size_t i = 0; i < 3; ++i)
    if (args.has(i)) v[i] = args.u64(i);
  static const char* const messages[3] = {"cheap 阈值必须 >= 1", "medium 阈值必须 >= 1", "expensive 阈值必须 >= 1"};
  // Signature, messages and setters share one order (cheap, medium, expensive), because the
  // argument index selects from all of them. A new threshold has to take the same position in
  // each.
  static void (*const setters[3])(size_t) = {ParallelThresholds::set_cheap, ParallelThresholds::set_medium,
                                             ParallelThresholds::set_expensive};
  for (size_t i = 0; i < 3; ++i) {
    if (!v[i]) continue;
    if (*v[i] == 0) raise(ApiError::value(messages[i]));
    setters[i](static_cast<size_t>(*v[i]));
  }
  return Py_NewRef(Py_None);
}

// ---- parallel_context ----------------------------------------------------------------------

struct PyParallelContext {
  // The object header must come first: as_context and the interpreter treat the same address as a
  // PyObject.
  PyObject_HEAD
  uint64_t num_threads;
  // The pool that was current when the context was created. Holding the handle keeps its workers
  // alive while another pool is installed; the first __exit__ empties it.
  std::optional<pool::PoolHandle> saved_pool;
  // The value of NUM_THREADS that belongs to saved_pool; the two are saved and restored as a pair.
  uint64_t saved_num_threads;
  std::atomic<int64_t> borrow_state;
};

// The cast is unchecked, so the object must be an instance of parallel_context.
PyParallelContext* as_context(PyObject* o) { return reinterpret_cast<PyParallelContext*>(o); }

// The constructor has already switched pools, so entering changes nothing. It returns the count
// rather than the context: `with parallel_context(2) as n` binds n to 2 where at least two
// processors are available.
KEL_METHOD_NOARGS(parallel_context, context_enter, "__enter__", "__enter__($self)", "") {
  PyParallelContext* c = as_context(self);
  if (!try_borrow_shared(c->borrow_state)) raise(ApiError::runtime("Already mutably borrowed"));
  SharedBorrow guard(&c->borrow_state);
  return check(PyLong_FromUnsignedLongLong(c->num_threads));
}

KEL_METHOD(parallel_context, context_exit, "__exit__", "__exit__($self, _exc_type, _exc_val, _exc_tb)", "") {
  PyParallelContext* c = as_context(args.self());
  if (!try_borrow_exclusive(c->borrow_state)) raise(ApiError::runtime("Already borrowed"));
  ExclusiveBorrow guard(&c->borrow_state);
  // Taking the handle out leaves the member empty, so a second __exit__ does not restore the old
  // pool over one installed since.
  std::optional<pool::PoolHandle> saved = std::exchange(c->saved_pool, std::nullopt);
  if (saved) pool::restore_global_pool(std::move(*saved), c->saved_num_threads);
  // False tells Python not to swallow an exception raised in the with block.
  return Py_NewRef(Py_False);
}

// Saves the current pool and its count, then installs a pool of the requested size. The switch
// therefore happens when the object is created, not when the with block is entered.
PyObject* context_new(PyTypeObject* type, PyObject* targs, PyObject* kwargs) {
  return guarded(
      [&]() -> PyObject* {
        static const Signature sig = Signature::parse("parallel_context(num_threads=0)");
        Args args(sig, nullptr);
        args.parse_tuple(targs, kwargs);
        const uint64_t requested = args.u64_or(0, 0);
        // Makes sure a pool exists before the state is read; otherwise an empty handle and a count
        // of 0 could be saved and later restored.
        pool::get_global_pool();
        const uint64_t saved_num_threads = pool::NUM_THREADS.load(std::memory_order_seq_cst);
        pool::PoolHandle saved = pool::current_global_pool();
        const uint64_t count = requested_count(requested);
        // Must follow the two reads above, which would otherwise save the new pool as the one to
        // return to. `saved` keeps the old workers alive across the swap.
        pool::rebuild_global_pool(count);
        // On failure the new pool stays installed; `saved` is released.
        return make_object<PyParallelContext>(type, [&](PyParallelContext* c) {
          c->num_threads = count;
          // Constructs the optional in place, because an assignment would need one already living
          // at that address.
          new (&c->saved_pool) std::optional<pool::PoolHandle>(std::move(saved));
          c->saved_num_threads = saved_num_threads;
        });
      },
      nullptr);
}

// CPython reads the signature up to the "--" line as __text_signature__ and shows only the rest as
// the docstring.
const char kContextDoc[] =
    "parallel_context(num_threads=0)\n--\n\n"
    "并行上下文管理器（Python 接口）\n"
    "\n"
    "【使用示例】\n"
    "```python\n"
    "import quarzel as qz\n"
    "\n"
    "with qz.parallel_context(num_threads=4):\n"
    "    result = qz.dot(large_matrix1, large_matrix2)\n"
    "# 退出 with 块后自动恢复之前的线程数\n"
    "```";

PyTypeObject* build_parallel_context() {
  reg::ClassItems items = class_items(reg::Class::parallel_context);
  // The registered methods do not include construction, so tp_new is added by hand before the type
  // is built.
  items.slots.push_back({Py_tp_new, reinterpret_cast<void*>(context_new)});
  ClassSpec spec{"parallel_context", static_cast<int>(sizeof(PyParallelContext)),
                 dealloc_destroy<PyParallelContext>, kContextDoc, true};
  return build_class(spec, std::move(items));
}

// Null until the type has been built; once_type receives this pointer together with the mutex
// below.
std::atomic<PyTypeObject*> g_parallel_context{nullptr};
PyMutex g_parallel_context_mu = {0};

}  // namespace
}  // namespace kel::py

namespace kel::reg {

static PyTypeObject* parallel_context_type() {
  return py::once_type(py::g_parallel_context, py::g_parallel_context_mu, py::build_parallel_context);
}
KEL_REGISTER_CLASS("parallel_context", parallel_context_type);

}  // namespace kel::reg
