#include "step_placement.hpp"

#include <llvm/ADT/DenseMap.h>
#include <llvm/Analysis/BlockFrequencyInfo.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Function.h>
#include <llvm/Support/ErrorHandling.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "accumulator_promotion.hpp"

namespace metering {
namespace {

using namespace llvm;

class DisjointSets {
 public:
  explicit DisjointSets(unsigned size) : parent_(size) { std::iota(parent_.begin(), parent_.end(), 0u); }

  unsigned find(unsigned element) {
    while (parent_[element] != element) {
      parent_[element] = parent_[parent_[element]];
      element = parent_[element];
    }
    return element;
  }

  // Joins the two sets; false when they were one already.
  bool join(unsigned a, unsigned b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    parent_[std::max(a, b)] = std::min(a, b);
    return true;
  }

 private:
  std::vector<unsigned> parent_;
};

// An offset: a fuel amount and a signature mask.
struct Offset {
  std::uint64_t fuel = 0;
  std::uint64_t signature = 0;
};

bool contains_observation_point(const BasicBlock& block) {
  return std::any_of(block.begin(), block.end(), [](const Instruction& i) { return observes_accumulators(i); });
}

}  // namespace

SmallVector<PlacedStep, 32> place_steps(Function& function, ArrayRef<std::pair<BasicBlock*, BlockMeter>> meters,
                                        const BlockFrequencyInfo* frequencies) {
  // Blocks are numbered in function order; number `zero` stands for the
  // offset that is zero by definition.
  DenseMap<const BasicBlock*, unsigned> numbers;
  std::vector<BasicBlock*> blocks;
  for (BasicBlock& block : function) {
    numbers[&block] = static_cast<unsigned>(blocks.size());
    blocks.push_back(&block);
  }
  const auto count = static_cast<unsigned>(blocks.size());
  const unsigned zero = count;
  std::vector<Offset> weight(count);
  for (const auto& [block, meter] : meters) weight[numbers.lookup(block)] = {meter.charge, meter.constant};

  // Offset classes: the offset after a block's step is that of the block's
  // class; all predecessors of one block share a class, and every block with
  // an observation point is in the zero class.
  DisjointSets classes(count + 1);
  for (unsigned b = 0; b < count; ++b) {
    const BasicBlock* block = blocks[b];
    const BasicBlock* first = nullptr;
    for (const BasicBlock* predecessor : predecessors(block)) {
      if (first == nullptr) first = predecessor;
      classes.join(numbers.lookup(first), numbers.lookup(predecessor));
    }
    if (contains_observation_point(*block)) classes.join(b, zero);
  }
  // Each block is an edge from the class of its entry offset (that of its
  // predecessors; zero for the entry block and for unreachable blocks) to the
  // class of its own offset.
  struct Edge {
    unsigned from;
    unsigned to;
    bool must_carry;  // a block that cannot hold a step (no insertion point)
    std::uint64_t frequency;
    unsigned block;
  };
  std::vector<Edge> edges;
  edges.reserve(count);
  for (unsigned b = 0; b < count; ++b) {
    BasicBlock* block = blocks[b];
    const BasicBlock* predecessor = block->hasNPredecessorsOrMore(1) ? *pred_begin(block) : nullptr;
    const unsigned from = classes.find(predecessor == nullptr ? zero : numbers.lookup(predecessor));
    const bool must_carry = block->getFirstInsertionPt() == block->end();
    const std::uint64_t frequency = frequencies != nullptr ? frequencies->getBlockFreq(block).getFrequency() : 1;
    edges.push_back({from, classes.find(b), must_carry, frequency, b});
  }

  // A maximum-frequency spanning forest; blocks that cannot hold a step go
  // first (they charge nothing, so any cycle among them is consistent).
  std::vector<unsigned> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
    if (edges[a].must_carry != edges[b].must_carry) return edges[a].must_carry;
    return edges[a].frequency > edges[b].frequency;
  });
  DisjointSets forest(count + 1);
  std::vector<bool> on_forest(count, false);
  std::vector<std::vector<unsigned>> incident(count + 1);
  for (const unsigned e : order) {
    const Edge& edge = edges[e];
    if (!forest.join(edge.from, edge.to)) continue;
    on_forest[e] = true;
    incident[edge.from].push_back(e);
    incident[edge.to].push_back(e);
  }

  // Offsets along the forest: a forest block adds nothing, so its class's
  // offset is the entry offset less its weight.  The zero class is a root
  // with offset zero; every other tree is rooted anywhere, at zero.
  std::vector<Offset> offset(count + 1);
  std::vector<bool> reached(count + 1, false);
  std::vector<unsigned> pending;
  auto walk_from = [&](unsigned root) {
    if (reached[root]) return;
    reached[root] = true;
    pending.push_back(root);
    while (!pending.empty()) {
      const unsigned node = pending.back();
      pending.pop_back();
      for (const unsigned e : incident[node]) {
        const Edge& edge = edges[e];
        const unsigned other = edge.from == node ? edge.to : edge.from;
        if (reached[other]) continue;
        reached[other] = true;
        const Offset& w = weight[edge.block];
        if (other == edge.to) {
          offset[other] = {offset[node].fuel - w.fuel, offset[node].signature ^ w.signature};
        } else {
          offset[other] = {offset[node].fuel + w.fuel, offset[node].signature ^ w.signature};
        }
        pending.push_back(other);
      }
    }
  };
  walk_from(classes.find(zero));
  for (unsigned node = 0; node <= count; ++node) walk_from(node);

  SmallVector<PlacedStep, 32> steps;
  for (unsigned b = 0; b < count; ++b) {
    const Edge& edge = edges[b];
    const Offset step = {weight[b].fuel + offset[edge.to].fuel - offset[edge.from].fuel,
                         weight[b].signature ^ offset[edge.to].signature ^ offset[edge.from].signature};
    if (step.fuel == 0 && step.signature == 0) continue;
    if (on_forest[b] || edge.must_carry) {
      report_fatal_error(Twine("brenmar metering: no consistent step placement in ") + function.getName());
    }
    steps.push_back({blocks[b], step.fuel, step.signature});
  }
  return steps;
}

}  // namespace metering
