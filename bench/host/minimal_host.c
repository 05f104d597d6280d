/* The least a host must do for one run: load the module, read a DIMACS file,
 * lay the challenge out, store the fuel budget, call entry_point with a
 * callback that keeps the last solution, and print what came back.  The
 * shared allocator is the C library's, without checks.  compare_fixed_cost.sh
 * sets `sat-host solve` against it.
 *
 *   minimal_host MODULE FILE.cnf
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brenmar/module_abi.h"

void* __host_alloc(size_t size, size_t align) { return align <= 16 ? malloc(size) : aligned_alloc(align, size); }
void* __host_alloc_zeroed(size_t size, size_t align) {
  void* block = __host_alloc(size, align);
  if (block != NULL) memset(block, 0, size);
  return block;
}
void* __host_realloc(void* ptr, size_t old_size, size_t align, size_t new_size) {
  (void)old_size;
  (void)align;
  return realloc(ptr, new_size);
}
void __host_dealloc(void* ptr, size_t size, size_t align) {
  (void)size;
  (void)align;
  free(ptr);
}
void __host_alloc_error(size_t size, size_t align) {
  fprintf(stderr, "minimal_host: %zu bytes (alignment %zu) refused\n", size, align);
  exit(86);
}

static uint64_t solutions;

static ErrorHandle record(void* context, const Solution* solution) {
  (void)context;
  (void)solution;
  ++solutions;
  return NULL;
}

static const SolutionCallbackOps kOps = {NULL, 0, 1, NULL, NULL, record};

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: minimal_host MODULE FILE.cnf\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  EntryPointFn entry_point = (EntryPointFn)dlsym(module, "entry_point");
  int64_t* fuel = (int64_t*)dlsym(module, "__fuel_remaining");
  FILE* file = fopen(argv[2], "r");
  if (entry_point == NULL || fuel == NULL || file == NULL) return 1;

  /* Plain DIMACS: comments, the problem line, clauses ended by 0. */
  uint64_t num_variables = 0, num_clauses = 0;
  char line[4096];
  while (fgets(line, sizeof line, file) != NULL) {
    if (line[0] == 'p') {
      sscanf(line, "p cnf %lu %lu", &num_variables, &num_clauses);
      break;
    }
  }
  int32_t* literals = malloc(sizeof(int32_t) * (num_clauses * 3 + 16));
  OwnedList* clauses = malloc(sizeof(OwnedList) * (num_clauses + 1));
  uint64_t capacity = num_clauses * 3 + 16, used = 0, start = 0, count = 0;
  long value;
  while (fscanf(file, " %ld", &value) == 1) {
    if (value == 0) {
      if (count == num_clauses) break;
      clauses[count++] = (OwnedList){used - start, literals + start, used - start};
      start = used;
      continue;
    }
    if (used == capacity) literals = realloc(literals, sizeof(int32_t) * (capacity *= 2));
    literals[used++] = (int32_t)value;
  }
  fclose(file);
  /* The records point into the literal array only now that it is final. */
  for (uint64_t i = 0, at = 0; i < count; at += clauses[i].length, ++i) clauses[i].data = literals + at;

  Challenge challenge;
  memset(&challenge, 0, sizeof challenge);
  challenge.clauses = (OwnedList){count, clauses, count};
  challenge.num_variables = num_variables;
  const OwnedText absent = {OWNED_TEXT_ABSENT, NULL, 0};
  const SolutionCallback callback = {NULL, &kOps};
  *fuel = INT64_C(1) << 62;
  ErrorHandle error = entry_point(&challenge, callback, &absent);
  printf("%s, %lu solutions, fuel remaining %ld\n", error == NULL ? "ok" : "error", solutions, *fuel);
  if (error != NULL) error->ops->release(error);
  free(literals);
  free(clauses);
  return 0;
}
