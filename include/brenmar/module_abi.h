/*
 * The binary interface between a host runtime and the brenmar solver module.
 *
 * Everything that crosses the boundary is declared here, in C types only, so
 * that a host written in plain C can load the module.  All words are 64-bit
 * little-endian and pointers are 64-bit; every size and offset is pinned by a
 * compile-time check at the end of this file.
 *
 * The host includes this header and nothing else of the module.
 */
#ifndef BRENMAR_MODULE_ABI_H
#define BRENMAR_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The boundary form of every list: counted in elements.  An empty list has
 * capacity 0, length 0 and a dangling data pointer equal to the element
 * alignment, which nobody dereferences. */
typedef struct OwnedList {
  uint64_t capacity;
  void* data;
  uint64_t length;
} OwnedList;

/* An owned UTF-8 text, counted in bytes.  capacity == OWNED_TEXT_ABSENT means
 * "no text"; data and length are then not read. */
typedef struct OwnedText {
  uint64_t capacity;
  uint8_t* data;
  uint64_t length;
} OwnedText;

#define OWNED_TEXT_ABSENT (UINT64_C(1) << 63)

/* One satisfiability instance.  clauses.data points to clauses.length
 * OwnedList records, each holding signed 32-bit literals (+v / -v, v >= 1). */
typedef struct Challenge {
  OwnedList clauses;
  uint8_t seed[32];
  uint64_t num_variables;
} Challenge;

/* A truth assignment: variables.data holds one byte (0 or 1) per variable,
 * element i being variable i + 1. */
typedef struct Solution {
  OwnedList variables;
} Solution;

/* Error objects.  A handle is null for success; otherwise it owns an object
 * whose first word points at its operations table. */
typedef struct ErrorObject ErrorObject;
typedef ErrorObject* ErrorHandle;

typedef struct ErrorOps {
  /* Entry 0: destroys the object and frees its memory. */
  void (*release)(ErrorObject* object);
  /* Entry 1: the object's message as a byte view (not NUL-terminated);
   * returns its length and stores its first byte's address in *text. */
  size_t (*message)(const ErrorObject* object, const char** text);
} ErrorOps;

struct ErrorObject {
  const ErrorOps* ops;
};

/* The host's solution-recording callable.  The module reads entry 5 of the
 * operations table (invoke) and no other. */
typedef ErrorHandle (*SolutionInvoke)(void* context, const Solution* solution);

typedef struct SolutionCallbackOps {
  void (*destroy)(void* context); /* 0: destroys the context's contents, or null */
  size_t context_size;            /* 1 */
  size_t context_align;           /* 2 */
  void (*invoke_once)(void);      /* 3: consuming invocation form, unused by the module */
  void (*invoke_mut)(void);       /* 4: mutating invocation form, unused by the module */
  SolutionInvoke invoke;          /* 5 */
} SolutionCallbackOps;

typedef struct SolutionCallback {
  void* context;
  const SolutionCallbackOps* ops;
} SolutionCallback;

/* ---- Exports of the module ------------------------------------------- */

typedef ErrorHandle (*EntryPointFn)(const Challenge* challenge, SolutionCallback solution_callback,
                                    const OwnedText* hyperparameters);
typedef void (*HelpFn)(void);

#define BRENMAR_PANIC_MESSAGE "Panic occurred calling solve_challenge"
#define BRENMAR_HELP_LINE "No help information available.\n"
#define BRENMAR_FUEL_EXHAUSTED_STATUS 87
#define BRENMAR_MODULE_FILE_NAME "brenmar.so"

/* ---- Imports of the module: the shared allocator, exported by the host ---- */

void* __host_alloc(size_t size, size_t align);
void* __host_alloc_zeroed(size_t size, size_t align);
void* __host_realloc(void* ptr, size_t old_size, size_t align, size_t new_size);
void __host_dealloc(void* ptr, size_t size, size_t align);
void __host_alloc_error(size_t size, size_t align) __attribute__((noreturn));

#ifdef __cplusplus
} /* extern "C" */
#define BRENMAR_ABI_CHECK(condition) static_assert(condition, #condition)
#define BRENMAR_ALIGNOF(type) alignof(type)
#else
#define BRENMAR_ABI_CHECK(condition) _Static_assert(condition, #condition)
#define BRENMAR_ALIGNOF(type) _Alignof(type)
#endif

BRENMAR_ABI_CHECK(sizeof(void*) == 8);
BRENMAR_ABI_CHECK(sizeof(OwnedList) == 24 && BRENMAR_ALIGNOF(OwnedList) == 8);
BRENMAR_ABI_CHECK(offsetof(OwnedList, capacity) == 0);
BRENMAR_ABI_CHECK(offsetof(OwnedList, data) == 8);
BRENMAR_ABI_CHECK(offsetof(OwnedList, length) == 16);
BRENMAR_ABI_CHECK(sizeof(OwnedText) == 24);
BRENMAR_ABI_CHECK(offsetof(OwnedText, data) == 8 && offsetof(OwnedText, length) == 16);
BRENMAR_ABI_CHECK(sizeof(Challenge) == 64 && BRENMAR_ALIGNOF(Challenge) == 8);
BRENMAR_ABI_CHECK(offsetof(Challenge, clauses) == 0);
BRENMAR_ABI_CHECK(offsetof(Challenge, seed) == 24);
BRENMAR_ABI_CHECK(offsetof(Challenge, num_variables) == 56);
BRENMAR_ABI_CHECK(sizeof(Solution) == 24 && BRENMAR_ALIGNOF(Solution) == 8);
BRENMAR_ABI_CHECK(sizeof(SolutionCallback) == 16);
BRENMAR_ABI_CHECK(offsetof(SolutionCallbackOps, invoke) == 5 * sizeof(void*));
BRENMAR_ABI_CHECK(offsetof(ErrorOps, release) == 0);
BRENMAR_ABI_CHECK(sizeof(ErrorHandle) == 8);

#endif /* BRENMAR_MODULE_ABI_H */
