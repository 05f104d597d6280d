#include "host/runtime/host_allocator.hpp"

#include <dlfcn.h>
#include <unwind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "brenmar/module_abi.h"

// The ledger keeps its bookkeeping in a header in front of every block rather
// than in a map: the solver asks for a small list on every flip, and a locked
// hash map there tripled the cost of a call and added more memory than the
// module itself used on large instances.  The header records the size and
// alignment the block was given and whether it is live, so every release and
// reallocation is still checked against it; the counts are relaxed atomics.
//
// A pointer the ledger never handed out has no header: the check reads the
// bytes in front of it and almost always finds no live mark, which it reports
// as a violation.  (A wild pointer can still fault on that read; the call then
// ends as a crash, which the tool reports as such.)

namespace host {
namespace {

constexpr std::uint64_t kLiveMark = 0x4c49564542524e4dull;   // "LIVEBRNM"
constexpr std::uint64_t kFreedMark = 0x4652454544425244ull;  // "FREEDBRD"
constexpr std::size_t kMaxDescribedViolations = 8;

struct BlockHeader {
  std::uint64_t mark;
  std::uint64_t size;
  std::uint64_t align;
  std::uint64_t offset;  // from the start of the raw allocation to the block
};
static_assert(sizeof(BlockHeader) == 32);

struct Ledger {
  std::atomic<std::uint64_t> violations{0};
  std::atomic<std::uint64_t> live_blocks{0};
  std::atomic<std::uint64_t> live_bytes{0};
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> releases{0};
  std::atomic<std::uint64_t> reallocations{0};
  std::atomic<std::uint64_t> refusals{0};
  std::atomic<std::uint64_t> watched_releases{0};
  std::atomic<const void*> watched{nullptr};
  std::atomic<std::uint64_t> limit{UINT64_MAX};
  std::atomic<AllocFailureMode> failure_mode{AllocFailureMode::exit_process};
  std::mutex described_mutex;  // guards only the descriptions of violations
  std::vector<std::string> first_violations;
};

Ledger& ledger() {
  static Ledger* instance = new Ledger();  // never destroyed: module code may release at exit
  return *instance;
}

constexpr auto kRelaxed = std::memory_order_relaxed;

void note_violation(Ledger& l, const char* what, const void* ptr, std::size_t size, std::size_t align) {
  l.violations.fetch_add(1, kRelaxed);
  std::lock_guard lock(l.described_mutex);
  if (l.first_violations.size() < kMaxDescribedViolations) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: block %p, size %zu, alignment %zu", what, ptr, size, align);
    l.first_violations.emplace_back(text);
  }
}

bool valid_alignment(std::size_t align) { return align != 0 && (align & (align - 1)) == 0; }

// Room for the header in front of a block of this alignment, keeping the
// block aligned.
std::size_t header_room(std::size_t align) { return align > sizeof(BlockHeader) ? align : sizeof(BlockHeader); }

BlockHeader* header_of(const void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(block)) - sizeof(BlockHeader));
}

// Takes `bytes` from the limit's budget; false (and nothing taken) when the
// live bytes would go above it.
bool reserve_bytes(Ledger& l, std::uint64_t bytes) {
  const std::uint64_t before = l.live_bytes.fetch_add(bytes, kRelaxed);
  if (before + bytes >= before && before + bytes <= l.limit.load(kRelaxed)) return true;
  l.live_bytes.fetch_sub(bytes, kRelaxed);
  return false;
}

// Checks a request's size and alignment; a zero size or a bad alignment is
// the module's error, recorded and refused.
bool valid_request(Ledger& l, std::size_t size, std::size_t align) {
  if (size == 0) note_violation(l, "zero-size request", nullptr, size, align);
  if (!valid_alignment(align)) note_violation(l, "invalid alignment", nullptr, size, align);
  return size != 0 && valid_alignment(align);
}

// Whether this thread's last refusal was the memory limit's (rather than
// the system's, or of a malformed request), for the message that ends a run.
thread_local bool last_refusal_by_limit = false;

void* refuse(Ledger& l) {
  l.refusals.fetch_add(1, kRelaxed);
  last_refusal_by_limit = false;
  return nullptr;
}

void* refuse_over_limit(Ledger& l) {
  refuse(l);
  last_refusal_by_limit = true;
  return nullptr;
}

void* raw_allocate(std::size_t bytes, std::size_t align, bool zeroed) {
  if (align <= alignof(std::max_align_t)) return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  void* raw = nullptr;
  if (posix_memalign(&raw, align, bytes) != 0) return nullptr;
  if (zeroed) std::memset(raw, 0, bytes);
  return raw;
}

void* place_block(void* raw, std::size_t size, std::size_t align) {
  const std::size_t room = header_room(align);
  void* block = static_cast<char*>(raw) + room;
  *header_of(block) = BlockHeader{kLiveMark, size, align, room};
  return block;
}

void* allocate(std::size_t size, std::size_t align, bool zeroed) {
  Ledger& l = ledger();
  if (!valid_request(l, size, align)) return refuse(l);
  const std::size_t room = header_room(align);
  if (size > SIZE_MAX - room) return refuse(l);
  if (!reserve_bytes(l, size)) return refuse_over_limit(l);
  // A zeroed request takes fresh zero pages from calloc where it can, rather
  // than writing every byte: a large table the module may touch only in part
  // costs no more memory than the part it touches.
  void* raw = raw_allocate(room + size, align, zeroed);
  if (raw == nullptr) {
    l.live_bytes.fetch_sub(size, kRelaxed);
    return refuse(l);
  }
  l.allocations.fetch_add(1, kRelaxed);
  l.live_blocks.fetch_add(1, kRelaxed);
  return place_block(raw, size, align);
}

// Whether `block` is a live block of exactly this size and alignment;
// records a violation naming `action` when it is not.
bool matches(Ledger& l, const void* block, std::size_t size, std::size_t align, const char* action) {
  if (block == nullptr) {
    note_violation(l, action, block, size, align);
    return false;
  }
  const BlockHeader& header = *header_of(block);
  if (header.mark == kLiveMark && header.size == size && header.align == align) return true;
  char what[96];
  std::snprintf(what, sizeof what, "%s %s", action,
                header.mark == kLiveMark  ? "with wrong size or alignment"
                : header.mark == kFreedMark ? "of a released block"
                                            : "of an unknown block");
  note_violation(l, what, block, size, align);
  return false;
}

}  // namespace

void ledger_reset_counts() {
  Ledger& l = ledger();
  for (auto* counter : {&l.violations, &l.allocations, &l.releases, &l.reallocations, &l.refusals,
                        &l.watched_releases}) {
    counter->store(0, kRelaxed);
  }
  std::lock_guard lock(l.described_mutex);
  l.first_violations.clear();
}

LedgerSnapshot ledger_snapshot() {
  Ledger& l = ledger();
  LedgerSnapshot snapshot;
  snapshot.violations = l.violations.load(kRelaxed);
  snapshot.live_blocks = l.live_blocks.load(kRelaxed);
  snapshot.live_bytes = l.live_bytes.load(kRelaxed);
  snapshot.allocations = l.allocations.load(kRelaxed);
  snapshot.releases = l.releases.load(kRelaxed);
  snapshot.reallocations = l.reallocations.load(kRelaxed);
  snapshot.refusals = l.refusals.load(kRelaxed);
  snapshot.watched_releases = l.watched_releases.load(kRelaxed);
  std::lock_guard lock(l.described_mutex);
  snapshot.first_violations = l.first_violations;
  return snapshot;
}

void watch_block(const void* block) { ledger().watched.store(block, kRelaxed); }

void set_memory_limit(std::optional<std::uint64_t> limit_bytes) {
  ledger().limit.store(limit_bytes.value_or(UINT64_MAX), kRelaxed);
}

void set_alloc_failure_mode(AllocFailureMode mode) { ledger().failure_mode.store(mode, kRelaxed); }
AllocFailureMode alloc_failure_mode() { return ledger().failure_mode.load(kRelaxed); }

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
  // A mismatched release is recorded and the block left alone: a leak is
  // safer than freeing memory the caller may not own.
  if (!host::matches(l, ptr, size, align, "release")) return;
  host::BlockHeader* header = host::header_of(ptr);
  header->mark = host::kFreedMark;
  const void* watched = ptr;
  // The address may be handed out again: stop watching once it is released.
  if (l.watched.compare_exchange_strong(watched, nullptr, host::kRelaxed)) {
    l.watched_releases.fetch_add(1, host::kRelaxed);
  }
  l.releases.fetch_add(1, host::kRelaxed);
  l.live_blocks.fetch_sub(1, host::kRelaxed);
  l.live_bytes.fetch_sub(size, host::kRelaxed);
  std::free(static_cast<char*>(ptr) - header->offset);
}

extern "C" __attribute__((visibility("default"))) void* __host_realloc(void* ptr, size_t old_size, size_t align,
                                                                     size_t new_size) {
  auto& l = ledger();
  if (!host::matches(l, ptr, old_size, align, "reallocation")) return host::refuse(l);
  if (!host::valid_request(l, new_size, align)) return host::refuse(l);
  const std::size_t room = host::header_room(align);
  if (new_size > SIZE_MAX - room) return host::refuse(l);
  if (new_size > old_size && !host::reserve_bytes(l, new_size - old_size)) return host::refuse_over_limit(l);
  void* raw = static_cast<char*>(ptr) - room;
  void* moved_raw = nullptr;
  if (align <= alignof(std::max_align_t)) {
    moved_raw = std::realloc(raw, room + new_size);
  } else if ((moved_raw = host::raw_allocate(room + new_size, align, false)) != nullptr) {
    std::memcpy(static_cast<char*>(moved_raw) + room, ptr, old_size < new_size ? old_size : new_size);
    std::free(raw);
  }
  if (moved_raw == nullptr) {
    if (new_size > old_size) l.live_bytes.fetch_sub(new_size - old_size, host::kRelaxed);
    return host::refuse(l);
  }
  if (new_size < old_size) l.live_bytes.fetch_sub(old_size - new_size, host::kRelaxed);
  l.reallocations.fetch_add(1, host::kRelaxed);
  return host::place_block(moved_raw, new_size, align);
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

[[noreturn]] void exit_refused(std::size_t size, std::size_t align, const char* why, bool by_module) {
  const char* whose = by_module ? "the module's request" : "a request of the tool's own (building a challenge)";
  char cause[96] = "";
  if (last_refusal_by_limit) {
    std::snprintf(cause, sizeof cause, " (it would pass the memory limit of %llu live bytes)",
                  static_cast<unsigned long long>(ledger().limit.load(kRelaxed)));
  }
  std::fprintf(stderr, "sat-host: %s for %zu bytes (alignment %zu) was refused%s%s; stopping\n", whose, size, align,
               cause, why);
  std::fflush(stderr);
  std::_Exit(kAllocFailureExitStatus);
}

}  // namespace
}  // namespace host

extern "C" __attribute__((visibility("default"))) void __host_alloc_error(size_t size, size_t align) {
  const host::AllocFailureMode mode = ledger().failure_mode.load(host::kRelaxed);
  const bool by_module = host::called_from_another_object(__builtin_return_address(0));
  if (mode == host::AllocFailureMode::exit_process) host::exit_refused(size, align, "", by_module);
  // Code built into the host itself (the generator run in-process, say)
  // shares the host's runtime and gets an ordinary C++ exception.
  if (!by_module) throw host::AllocationRefused{size, align};
  host::ForeignRefusalSlots& slots = host::foreign_refusals;
  host::ForeignRefusal& raised = slots.slots[slots.next++ % 2];
  raised.header = _Unwind_Exception{};
  raised.header.exception_class = host::kRefusalExceptionClass;
  raised.header.exception_cleanup = host::release_foreign_refusal;
  raised.refusal = host::AllocationRefused{size, align};
  _Unwind_RaiseException(&raised.header);
  // Only returns when no frame would catch it: nothing contains the refusal.
  host::exit_refused(size, align, " and nothing could contain it", true);
}
