// Process and thread state: the OS-keyed generators, the base seed, the per-thread generators.
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/core/errors.hpp"
#include "random/random.hpp"

namespace kel::random {

namespace {

// Raised in a forked child, so that parent and child never share an OS-keyed stream.
std::atomic<uint64_t> g_fork_generation{0};

void count_fork() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct OsGenerator {
  BlockGenerator gen;
  uint64_t generation = 0;
  bool keyed = false;
};

thread_local OsGenerator t_os;

// Gives o a fresh 256-bit key. The fork hook goes in before the first key is read, so a fork after
// that point changes the generation this key is stamped with.
void os_key(OsGenerator& o) {
  static std::once_flag hook;
  std::call_once(hook, [] { pthread_atfork(nullptr, nullptr, count_fork); });
  uint32_t key[8];
  auto* p = reinterpret_cast<unsigned char*>(key);
  size_t got = 0;
  while (got < sizeof key) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at p + got until the key is full.
    const ssize_t r = getrandom(p + got, sizeof key - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      internal_failure(std::string("the operating system's random source failed: ") + std::strerror(errno),
                       __FILE__, __LINE__);
    }
    got += size_t(r);
  }
  // The whole generator is reset, not just its key, so values buffered under the old key are never
  // drawn.
  o.gen = BlockGenerator{};
  std::memcpy(o.gen.key, key, sizeof key);
  o.generation = g_fork_generation.load(std::memory_order_relaxed);
  o.keyed = true;
}

OnceValue g_base;

}  // namespace

uint64_t os_random_u64() {
  OsGenerator& o = t_os;
  // A forked child inherits this thread's keyed state. Keyed at generation 0, it finds the counter
  // at 1 and takes a new key before its first draw.
  if (!o.keyed || o.generation != g_fork_generation.load(std::memory_order_relaxed)) os_key(o);
  return draw_u64(o.gen);
}

uint64_t random_base_seed() {
  return g_base.get_or_init([] { return os_random_u64(); });
}

// Callers should go by the result, which is whatever g_base yields, not val itself.
uint64_t fix_random_base_seed(uint64_t val) {
  return g_base.get_or_init([val] { return val; });
}

// Arithmetic wraps modulo 2^64. The multiplier is odd, so for one base different hashes give
// different seeds.
uint64_t thread_generator_seed(uint64_t base, uint64_t thread_number) {
  return base + siphash13_u64(thread_number) * 0x9E3779B97F4A7C15ull;
}

namespace detail {

ThreadSlot& thread_slot() {
  thread_local ThreadSlot slot;
  return slot;
}

// The base seed is consulted only while the slot is empty; a thread reseeded before its first draw
// never asks for it.
BlockGenerator& ensure_thread_generator(ThreadSlot& s) {
  if (!s.gen) s.gen = generator_from_seed(thread_generator_seed(random_base_seed(), pool::thread_number()));
  return *s.gen;
}

// reseed_thread_generator tests the same flag, so a generator is not replaced while a borrow holds
// it.
SlotBorrow::SlotBorrow(ThreadSlot& s) : s_(s) {
  KEL_CHECK(!s.borrowed, "the thread's random generator is already in use");
  s.borrowed = true;
}

}  // namespace detail

void reseed_thread_generator(uint64_t val) {
  detail::ThreadSlot& s = detail::thread_slot();
  KEL_CHECK(!s.borrowed, "the thread's random generator is already in use");
  s.gen = generator_from_seed(val);
}

}  // namespace kel::random
