#include "host/runtime/host_allocator.hpp"

#include <dlfcn.h>
#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "brenmar/module_abi.h"

namespace host {
namespace {

struct Block {
  std::size_t size;
  std::size_t align;
};

constexpr std::size_t kMaxDescribedViolations = 8;

struct Ledger {
  std::mutex mutex;
  std::unordered_map<void*, Block> blocks;
  LedgerSnapshot counts;
  std::optional<std::uint64_t> limit;
  AllocFailureMode failure_mode = AllocFailureMode::exit_process;
  const void* watched = nullptr;
};

Ledger& ledger() {
  static Ledger* instance = new Ledger();  // never destroyed: module code may release at exit
  return *instance;
}

void note_violation(Ledger& l, const char* what, void* ptr, std::size_t size, std::size_t align) {
  ++l.counts.violations;
  if (l.counts.first_violations.size() < kMaxDescribedViolations) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: block %p, size %zu, alignment %zu", what, ptr, size, align);
    l.counts.first_violations.emplace_back(text);
  }
}

bool valid_alignment(std::size_t align) { return align != 0 && (align & (align - 1)) == 0; }

void* raw_allocate(std::size_t size, std::size_t align) {
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  return posix_memalign(&block, align, size) == 0 ? block : nullptr;
}

// Checks a request and reserves its bytes against the limit; false = refuse.
bool admit(Ledger& l, std::size_t size, std::size_t align, std::size_t replaced_bytes) {
  if (size == 0) note_violation(l, "zero-size request", nullptr, size, align);
  if (!valid_alignment(align)) note_violation(l, "invalid alignment", nullptr, size, align);
  if (size == 0 || !valid_alignment(align)) return false;
  if (l.limit && l.counts.live_bytes - replaced_bytes + size > *l.limit) return false;
  return true;
}

void* allocate(std::size_t size, std::size_t align, bool zeroed) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  // A zeroed request takes fresh zero pages from calloc where it can, rather
  // than writing every byte: a large table the module may touch only in part
  // costs no more memory than the part it touches.
  const bool plain_calloc = zeroed && align <= alignof(std::max_align_t);
  void* block = !admit(l, size, align, 0) ? nullptr : plain_calloc ? std::calloc(1, size) : raw_allocate(size, align);
  if (block == nullptr) {
    ++l.counts.refusals;
    return nullptr;
  }
  if (zeroed && !plain_calloc) std::memset(block, 0, size);
  l.blocks.emplace(block, Block{size, align});
  ++l.counts.allocations;
  ++l.counts.live_blocks;
  l.counts.live_bytes += size;
  return block;
}

}  // namespace

void ledger_reset_counts() {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  const auto live_blocks = l.counts.live_blocks;
  const auto live_bytes = l.counts.live_bytes;
  l.counts = LedgerSnapshot{};
  l.counts.live_blocks = live_blocks;
  l.counts.live_bytes = live_bytes;
}

LedgerSnapshot ledger_snapshot() {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  return l.counts;
}

void watch_block(const void* block) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  l.watched = block;
}

void set_memory_limit(std::optional<std::uint64_t> limit_bytes) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  l.limit = limit_bytes;
}

void set_alloc_failure_mode(AllocFailureMode mode) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  l.failure_mode = mode;
}

}  // namespace host

using host::ledger;

extern "C" __attribute__((visibility("default"))) void* __host_alloc(size_t size, size_t align) {
  return host::allocate(size, align, false);
}

extern "C" __attribute__((visibility("default"))) void* __host_alloc_zeroed(size_t size, size_t align) {
  return host::allocate(size, align, true);
}

extern "C" __attribute__((visibility("default"))) void __host_dealloc(void* ptr, size_t size, size_t align) {
  auto& l = ledger();
  std::lock_guard lock(l.mutex);
  const auto found = l.blocks.find(ptr);
  if (found == l.blocks.end() || found->second.size != size || found->second.align != align) {
    // A mismatched release is recorded and the block left alone: a leak is
    // safer than freeing memory the caller may not own.
    host::note_violation(l, found == l.blocks.end() ? "release of an unknown block" : "release with wrong size or alignment",
                         ptr, size, align);
    return;
  }
  l.blocks.erase(found);
  if (ptr == l.watched) {
    ++l.counts.watched_releases;
    l.watched = nullptr;  // the address may be handed out again
  }
  ++l.counts.releases;
  --l.counts.live_blocks;
  l.counts.live_bytes -= size;
  std::free(ptr);
}

extern "C" __attribute__((visibility("default"))) void* __host_realloc(void* ptr, size_t old_size, size_t align,
                                                                     size_t new_size) {
  auto& l = ledger();
  std::lock_guard lock(l.mutex);
  const auto found = l.blocks.find(ptr);
  if (found == l.blocks.end() || found->second.size != old_size || found->second.align != align) {
    host::note_violation(l, found == l.blocks.end() ? "reallocation of an unknown block"
                                                    : "reallocation with wrong size or alignment",
                         ptr, old_size, align);
    ++l.counts.refusals;
    return nullptr;
  }
  if (!host::admit(l, new_size, align, old_size)) {
    ++l.counts.refusals;
    return nullptr;
  }
  void* moved = nullptr;
  if (align <= alignof(std::max_align_t)) {
    moved = std::realloc(ptr, new_size);
  } else if ((moved = host::raw_allocate(new_size, align)) != nullptr) {
    std::memcpy(moved, ptr, old_size < new_size ? old_size : new_size);
    std::free(ptr);
  }
  if (moved == nullptr) {
    ++l.counts.refusals;
    return nullptr;
  }
  l.blocks.erase(found);
  l.blocks.emplace(moved, host::Block{new_size, align});
  ++l.counts.reallocations;
  l.counts.live_bytes += new_size - old_size;
  return moved;
}

namespace host {
namespace {

// A refusal unwinding into a loaded module.  The module carries its own
// statically linked C++ runtime, so a C++ exception thrown here would be
// caught by a runtime other than the one that threw it: the catch works, but
// this thread's count of uncaught exceptions in the host's runtime is never
// taken back down (std::uncaught_exceptions() stays 1 for the rest of the
// thread).  The refusal is therefore raised as a foreign exception, straight
// through the unwinder.  The module's catch-all takes foreign exceptions and
// its runtime releases them through exception_cleanup; neither runtime counts
// them.  Raising needs no memory: the objects live in thread-local storage.
// Nothing allocates while unwinding, so a thread has one refusal in flight,
// or two when the boundary's own containment is refused (which leaves the
// module uncontained); each gets a slot of its own.
constexpr std::uint64_t kRefusalExceptionClass = 0x5341544852454655;  // "SATHREFU"

struct ForeignRefusal {
  _Unwind_Exception header;
  AllocationRefused refusal;
};

struct ForeignRefusalSlots {
  ForeignRefusal slots[2];
  unsigned next = 0;
};

thread_local ForeignRefusalSlots foreign_refusals;

void release_foreign_refusal(_Unwind_Reason_Code, _Unwind_Exception*) {}

bool called_from_another_object(const void* caller) {
  Dl_info caller_info{};
  Dl_info own_info{};
  if (dladdr(caller, &caller_info) == 0 || dladdr(reinterpret_cast<const void*>(&__host_alloc_error), &own_info) == 0) {
    return false;
  }
  return caller_info.dli_fbase != own_info.dli_fbase;
}

[[noreturn]] void exit_refused(std::size_t size, std::size_t align, const char* why) {
  std::fprintf(stderr, "sat-host: the module's request for %zu bytes (alignment %zu) was refused%s; stopping\n", size,
               align, why);
  std::fflush(stderr);
  std::_Exit(kAllocFailureExitStatus);
}

}  // namespace
}  // namespace host

extern "C" __attribute__((visibility("default"))) void __host_alloc_error(size_t size, size_t align) {
  host::AllocFailureMode mode;
  {
    auto& l = ledger();
    std::lock_guard lock(l.mutex);
    mode = l.failure_mode;
  }
  if (mode == host::AllocFailureMode::exit_process) host::exit_refused(size, align, "");
  // Code built into the host itself (the generator run in-process, say)
  // shares the host's runtime and gets an ordinary C++ exception.
  if (!host::called_from_another_object(__builtin_return_address(0))) throw host::AllocationRefused{size, align};
  host::ForeignRefusalSlots& slots = host::foreign_refusals;
  host::ForeignRefusal& raised = slots.slots[slots.next++ % 2];
  raised.header = _Unwind_Exception{};
  raised.header.exception_class = host::kRefusalExceptionClass;
  raised.header.exception_cleanup = host::release_foreign_refusal;
  raised.refusal = host::AllocationRefused{size, align};
  _Unwind_RaiseException(&raised.header);
  // Only returns when no frame would catch it: nothing contains the refusal.
  host::exit_refused(size, align, " and nothing could contain it");
}
