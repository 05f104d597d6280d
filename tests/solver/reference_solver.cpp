#include "tests/solver/reference_solver.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "random_streams/chacha12_stream.hpp"

namespace tests::solver {
namespace {

using random_streams::ChaCha12Stream;

// Bytes held, and every allocation or reallocation with the bytes held before it.
class MemoryModel {
 public:
  // A zero-byte request leaves no event, so callers can pass 0 for an empty list without a check.
  void allocate(std::uint64_t bytes) {
    if (bytes == 0) return;
    note(AllocationEvent{AllocationEvent::Kind::allocate, 0, bytes, live_});
    live_ += static_cast<std::int64_t>(bytes);
    total_ += static_cast<std::int64_t>(bytes);
  }
  void reallocate(std::uint64_t old_bytes, std::uint64_t new_bytes) {
    if (old_bytes == 0) return allocate(new_bytes);
    note(AllocationEvent{AllocationEvent::Kind::reallocate, old_bytes, new_bytes, live_});
    live_ += static_cast<std::int64_t>(new_bytes) - static_cast<std::int64_t>(old_bytes);
    // Only growth adds to the total: going from 24 to 48 bytes adds 24, while shrinking would
    // lower just the live figure.
    if (new_bytes > old_bytes) total_ += static_cast<std::int64_t>(new_bytes - old_bytes);
  }
  void release(std::uint64_t bytes) { live_ -= static_cast<std::int64_t>(bytes); }

  void finish(ReferenceRun& run) const {
    run.growth_events = events_;
    run.total_bytes = total_;
    run.peak_bytes = peak_;
    run.final_bytes = live_;
  }

 private:
  // Must run before live_ changes, since the peak is taken from the bytes held before a request.
  // Allocating 100 and then 50 gives a peak of 100 until a later event sees the 150.
  void note(const AllocationEvent& event) {
    events_.push_back(event);
    peak_ = std::max(peak_, live_);
  }
  std::vector<AllocationEvent> events_;
  std::int64_t live_ = 0;
  std::int64_t total_ = 0;
  std::int64_t peak_ = 0;
};

// A clause list entry with the capacity its storage was created with.
struct StoredClause {
  std::vector<std::int32_t> literals;
  std::uint64_t capacity;
};

// Thrown by var() and caught in run(), which keeps whatever was recorded up to then.
struct Fault {};

// Counts the 32-bit words taken from a stream.
class CountingStream {
 public:
  explicit CountingStream(std::uint64_t seed_value) : stream_(ChaCha12Stream::from_value(seed_value)) {}
  std::uint32_t next32() {
    words_ += 1;
    return stream_.next32();
  }
  std::uint64_t next64() {
    words_ += 2;
    return stream_.next64();
  }
  std::uint64_t words() const { return words_; }

 private:
  ChaCha12Stream stream_;
  std::uint64_t words_ = 0;
};

// True when the top bit is clear; each call costs two words of the stream.
bool coin(CountingStream& stream) { return stream.next64() < (std::uint64_t{1} << 63); }

// The high half of x * k is the result, and a draw whose low half lies above zone is rejected and
// repeated. For k = 3, zone is 0xBFFFFFFF: x = 0x80000000 gives p = 0x180000000 and returns 1,
// while x = 0x55555555 gives low half 0xFFFFFFFF and draws again. k must be from 1 to 2^32 - 1.
// Even k = 1 takes at least one word.
std::uint64_t uniform_below(CountingStream& stream, std::uint64_t k) {
  const std::uint32_t r = static_cast<std::uint32_t>(k);
  const std::uint32_t zone = static_cast<std::uint32_t>(r << std::countl_zero(r)) - 1U;
  while (true) {
    const std::uint32_t x = stream.next32();
    const std::uint64_t p = static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(r);
    if (static_cast<std::uint32_t>(p) <= zone) return p >> 32;
  }
}

class Reference {
 public:
  Reference(const host::Formula& formula, const Seed& seed, const ReferenceOptions& options)
      : formula_(formula), n_(formula.num_variables), options_(options), stream_(seed_value(seed)) {}

  // The result is filled in place, so recordings made before a fault survive. A fault skips the
  // releases in solve(), and final_bytes then still counts the lists held at that moment.
  ReferenceRun run() {
    ReferenceRun result;
    try {
      solve(result);
    } catch (const Fault&) {
      result.faulted = true;
    }
    result.words_drawn = stream_.words();
    memory_.finish(result);
    return result;
  }

 private:
  // Reads the first eight seed bytes as little-endian: 01 02 followed by zeros gives 0x0201.
  static std::uint64_t seed_value(const Seed& seed) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(seed[i]) << (8 * i);
    return value;
  }

  // v(l) = |l| - 1 in wrapping signed 32-bit arithmetic, sign-extended, tested.
  std::uint64_t var(std::int32_t l) const {
    const std::int32_t magnitude = l < 0 ? static_cast<std::int32_t>(0U - static_cast<std::uint32_t>(l)) : l;
    const std::int32_t index32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude) - 1U);
    const std::int64_t index = index32;
    // Literal 0 gives index -1, which is huge as an unsigned value, so one comparison rejects it
    // along with literals beyond the range. With two variables, 3 and -3 both give index 2 and
    // fault.
    if (static_cast<std::uint64_t>(index) >= n_) throw Fault{};
    return static_cast<std::uint64_t>(index);
  }

  static std::int32_t neg(std::int32_t l) { return static_cast<std::int32_t>(0U - static_cast<std::uint32_t>(l)); }

  // Goes by the capacity of each clause, not its current length, and changes only the ledger; the
  // vector keeps its contents.
  void release_list(const std::vector<StoredClause>& list, std::uint64_t capacity) {
    for (const StoredClause& c : list) memory_.release(4 * c.capacity);
    memory_.release(24 * capacity);
  }

  void solve(ReferenceRun& result) {
    // Phase 1: the all-false solution, released after the callback.
    memory_.allocate(n_);
    result.recordings.push_back(std::vector<std::uint8_t>(n_, 0));
    memory_.release(n_);

    // Phase 3: forced flags, the copy of the clauses, the passes.
    std::vector<std::uint8_t> forced_true(n_, 0), forced_false(n_, 0);
    memory_.allocate(n_);
    memory_.allocate(n_);
    std::vector<StoredClause> pass_input;
    std::uint64_t pass_input_capacity = formula_.num_clauses();
    memory_.allocate(24 * pass_input_capacity);
    for (std::uint64_t i = 0; i < formula_.num_clauses(); ++i) {
      const auto clause = formula_.clause(i);
      memory_.allocate(4 * clause.size());
      pass_input.push_back(StoredClause{{clause.begin(), clause.end()}, clause.size()});
    }
    std::vector<StoredClause> pass_output;
    std::uint64_t pass_output_capacity = 0;
    while (true) {
      bool changed = false;
      pass_output.clear();
      pass_output_capacity = pass_input.size();
      memory_.allocate(24 * pass_output_capacity);
      bool unsat = false;
      for (const StoredClause& stored : pass_input) {
        const auto& c = stored.literals;
        std::vector<std::int32_t> r;
        memory_.allocate(4 * c.size());
        bool dropped = false;
        for (std::size_t i = 0; i < c.size(); ++i) {
          const std::int32_t l = c[i];
          const std::uint64_t v = var(l);
          const auto rest_has = [&](std::int32_t value) {
            return std::find(c.begin() + static_cast<std::ptrdiff_t>(i) + 1, c.end(), value) != c.end();
          };
          if ((l >= 1 && forced_true[v]) || (l < 0 && forced_false[v])) {
            dropped = true;
            break;
          } else if (rest_has(neg(l))) {
            dropped = true;
            break;
          } else if (forced_true[v] || forced_false[v]) {
            changed = true;
          } else if (rest_has(l)) {
            changed = true;
          } else {
            r.push_back(l);
          }
        }
        if (dropped) {
          changed = true;
          memory_.release(4 * c.size());
          continue;
        }
        if (r.empty()) {
          unsat = true;
          memory_.release(4 * c.size());
          break;
        }
        if (r.size() == 1) {
          changed = true;
          if (r[0] > 0)
            forced_true[var(r[0])] = 1;
          else
            forced_false[var(r[0])] = 1;
          memory_.release(4 * c.size());
          continue;
        }
        pass_output.push_back(StoredClause{r, c.size()});
      }
      if (unsat) {
        release_list(pass_output, pass_output_capacity);
        release_list(pass_input, pass_input_capacity);
        memory_.release(n_);
        memory_.release(n_);
        result.unsatisfiable = true;
        return;
      }
      if (!changed) break;
      release_list(pass_input, pass_input_capacity);
      pass_input = pass_output;
      pass_input_capacity = pass_output_capacity;
    }
    std::vector<std::vector<std::int32_t>> work;
    for (const StoredClause& c : pass_output) work.push_back(c.literals);
    result.work_clauses = work;
    const std::uint64_t m = work.size();

    // Phase 4: n empty lists of each sign.
    std::vector<std::vector<std::uint64_t>> pos(n_), neg_occ(n_);
    std::vector<std::uint64_t> pos_capacity(n_, 0), neg_capacity(n_, 0);
    memory_.allocate(24 * n_);
    memory_.allocate(24 * n_);

    // Phase 5: the starting assignment.
    std::vector<std::uint8_t> assignment(n_, 0);
    memory_.allocate(n_);
    for (std::uint64_t v = 0; v < n_; ++v) {
      if (forced_true[v])
        assignment[v] = 1;
      else if (forced_false[v])
        assignment[v] = 0;
      else
        assignment[v] = coin(stream_) ? 1 : 0;
    }

    // Phase 6: true counts, reserve pass, fill pass.
    std::vector<std::uint64_t> true_counts(m, 0);
    memory_.allocate(8 * m);
    for (const auto& c : work) {
      for (const std::int32_t l : c) {
        std::uint64_t& capacity = l > 0 ? pos_capacity[var(l)] : neg_capacity[var(l)];
        if (capacity == 0) {
          capacity = m / n_ + 1;
          memory_.allocate(8 * capacity);
        }
      }
    }
    const auto append = [&](std::vector<std::uint64_t>& list, std::uint64_t& capacity, std::uint64_t value) {
      if (list.size() == capacity) {
        const std::uint64_t grown = capacity == 0 ? 4 : 2 * capacity;
        memory_.reallocate(8 * capacity, 8 * grown);
        capacity = grown;
      }
      list.push_back(value);
    };
    for (std::uint64_t i = 0; i < m; ++i) {
      for (const std::int32_t l : work[i]) {
        const std::uint64_t v = var(l);
        if (l > 0) {
          append(pos[v], pos_capacity[v], i);
          if (assignment[v] == 1) true_counts[i] += 1;
        } else {
          append(neg_occ[v], neg_capacity[v], i);
          if (assignment[v] == 0) true_counts[i] += 1;
        }
      }
    }

    // Phase 7: the unsatisfied set (positions modelled as an array of m).
    std::vector<std::uint64_t> unsat_clauses;
    std::unordered_map<std::uint64_t, std::uint64_t> unsat_slots;
    memory_.allocate(8 * m);
    memory_.allocate(8 * m);
    const auto add = [&](std::uint64_t j) {
      const std::uint64_t slot = unsat_clauses.size();
      unsat_clauses.push_back(j);
      unsat_slots[j] = slot;
    };
    const auto remove = [&](std::uint64_t j) {
      const auto found = unsat_slots.find(j);
      const std::uint64_t slot = found->second;
      unsat_slots.erase(found);
      const std::uint64_t last = unsat_clauses.back();
      unsat_clauses.pop_back();
      if (slot < unsat_clauses.size()) {
        unsat_clauses[slot] = last;
        unsat_slots[last] = slot;
      }
    };
    for (std::uint64_t i = 0; i < m; ++i) {
      if (true_counts[i] == 0) add(i);
    }

    // Phase 8: the search.
    std::uint64_t flip_limit = n_ * 35;
    if (flip_limit == 0) flip_limit = 1;
    if (options_.flip_limit) flip_limit = *options_.flip_limit;
    std::uint64_t flips = 0;
    while (true) {
      if (unsat_clauses.empty()) {
        result.recordings.push_back(assignment);
        break;
      }
      const std::uint64_t i = unsat_clauses[0];
      const auto& c = work[i];
      std::uint64_t min_break = m;
      std::vector<std::uint64_t> min_break_vars;
      memory_.allocate(8 * c.size());
      for (const std::int32_t l : c) {
        const std::uint64_t v = var(l);
        const auto& list = assignment[v] == 1 ? pos[v] : neg_occ[v];
        std::uint64_t count = 0;
        for (const std::uint64_t j : list) {
          if (true_counts[j] == 1) count += 1;
          if (count > min_break) break;
        }
        if (count < min_break) {
          min_break = count;
          min_break_vars = {v};
        } else if (count == min_break) {
          min_break_vars.push_back(v);
        }
      }
      std::uint64_t v;
      if (min_break == 0) {
        if (min_break_vars.size() == 1)
          v = min_break_vars[0];
        else
          v = min_break_vars[uniform_below(stream_, min_break_vars.size())];
      } else if (coin(stream_)) {
        v = var(c[uniform_below(stream_, c.size())]);
      } else {
        v = min_break_vars[uniform_below(stream_, min_break_vars.size())];
      }
      if (assignment[v] == 1) {
        for (const std::uint64_t j : neg_occ[v]) {
          true_counts[j] += 1;
          if (true_counts[j] == 1) remove(j);
        }
        for (const std::uint64_t j : pos[v]) {
          if (true_counts[j] == 1) add(j);
          true_counts[j] -= 1;
        }
      } else {
        for (const std::uint64_t j : neg_occ[v]) {
          if (true_counts[j] == 1) add(j);
          true_counts[j] -= 1;
        }
        for (const std::uint64_t j : pos[v]) {
          true_counts[j] += 1;
          if (true_counts[j] == 1) remove(j);
        }
      }
      assignment[v] = 1 - assignment[v];
      memory_.release(8 * c.size());
      flips += 1;
      if (flips == flip_limit) break;
    }
    result.flips = flips;

    // Phase 9: everything goes.
    memory_.release(8 * m);
    memory_.release(8 * m);
    memory_.release(8 * m);
    for (std::uint64_t v = 0; v < n_; ++v) memory_.release(8 * (pos_capacity[v] + neg_capacity[v]));
    memory_.release(24 * n_);
    memory_.release(24 * n_);
    memory_.release(n_);
    release_list(pass_output, pass_output_capacity);
    release_list(pass_input, pass_input_capacity);
    memory_.release(n_);
    memory_.release(n_);
  }

  const host::Formula& formula_;
  std::uint64_t n_;
  ReferenceOptions options_;
  CountingStream stream_;
  MemoryModel memory_;
};

}  // namespace

ReferenceRun reference_solve(const host::Formula& formula, const Seed& seed, const ReferenceOptions& options) {
  return Reference(formula, seed, options).run();
}

}  // namespace tests::solver
