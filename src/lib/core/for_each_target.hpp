// Compiles one kernel source once per instruction level, in the including translation unit.
// Define KEL_TARGET_FILE (the .inc, a quoted root-relative path) and, when its level-2 code
// needs more than AVX-512F, KEL_TARGET_WIDE (a KEL_TARGET_* string of lib/core/targets.hpp),
// then include this header after everything the .inc reads. The .inc is included three times,
// each with
//   KEL_NS     the level's namespace: k_baseline, k_avx2, k_avx512;
//   KEL_LEVEL  0, 1, 2;
//   KEL_W      doubles per vector: 2, 4, 8;
// and every level but the baseline inside its target region. The family's tables are then
// KEL_PER_LEVEL(make_table) (targets.hpp). No include guard: a file may hold one family only.
#include "lib/core/targets.hpp"

#ifndef KEL_TARGET_FILE
#error "define KEL_TARGET_FILE before including lib/core/for_each_target.hpp"
#endif
#ifndef KEL_TARGET_WIDE
#define KEL_TARGET_WIDE KEL_TARGET_AVX512F
#endif

#define KEL_NS k_baseline
#define KEL_LEVEL 0
#define KEL_W 2
#include KEL_TARGET_FILE
#undef KEL_NS
#undef KEL_LEVEL
#undef KEL_W

KEL_TARGET_BEGIN(KEL_TARGET_AVX2)
#define KEL_NS k_avx2
#define KEL_LEVEL 1
#define KEL_W 4
#include KEL_TARGET_FILE
#undef KEL_NS
#undef KEL_LEVEL
#undef KEL_W
KEL_TARGET_END

KEL_TARGET_BEGIN(KEL_TARGET_WIDE)
#define KEL_NS k_avx512
#define KEL_LEVEL 2
#define KEL_W 8
#include KEL_TARGET_FILE
#undef KEL_NS
#undef KEL_LEVEL
#undef KEL_W
KEL_TARGET_END

#undef KEL_TARGET_FILE
#undef KEL_TARGET_WIDE
