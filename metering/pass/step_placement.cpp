#include "step_placement.hpp"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "accumulator_promotion.hpp"
#include "run_estimates.hpp"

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

// An amount or an offset: fuel and signature.
struct Amount {
  std::uint64_t fuel = 0;
  std::uint64_t signature = 0;
  bool zero() const { return fuel == 0 && signature == 0; }
};

bool contains_observation_point(const BasicBlock& block) {
  return std::any_of(block.begin(), block.end(), [](const Instruction& i) { return observes_accumulators(i); });
}

// Where the amount of an edge of the offset graph goes.
enum class Site { block_start, target_start, source_end, split, none };

struct Edge {
  unsigned from;  // offset node before
  unsigned to;    // offset node after
  Amount weight;  // the per-block charge it stands for (control-flow edges: none)
  Site site;      // none: it cannot hold a step and must stay on the forest
  double priority;
  BasicBlock* source;
  BasicBlock* target;  // control-flow edges only
};

// Whether `source` reaches `target` through one successor slot only.
bool single_edge(const BasicBlock* source, const BasicBlock* target) {
  unsigned edges = 0;
  for (const BasicBlock* successor : successors(source)) edges += successor == target ? 1 : 0;
  return edges == 1;
}

Site control_flow_site(BasicBlock* source, BasicBlock* target) {
  // A block's edge to itself stays on the forest, so that the loop's step
  // stands in the block, where a counted loop tallies it (counted_loops.hpp).
  if (source == target) return Site::none;
  if (target->getUniquePredecessor() == source) {
    return target->getFirstInsertionPt() == target->end() ? Site::none : Site::target_start;
  }
  const Instruction* terminator = source->getTerminator();
  const bool plain_branch = isa<BranchInst>(terminator) || isa<SwitchInst>(terminator);
  if (source->getUniqueSuccessor() == target && plain_branch) return Site::source_end;
  if (target->isEHPad() || !plain_branch || !single_edge(source, target)) return Site::none;
  return Site::split;
}

}  // namespace

SmallVector<PlacedStep, 32> place_steps(Function& function, ArrayRef<std::pair<BasicBlock*, BlockMeter>> meters,
                                        const RunEstimates& estimates, ArrayRef<BasicBlock*> taken_last) {
  DenseMap<const BasicBlock*, unsigned> numbers;
  std::vector<BasicBlock*> blocks;
  for (BasicBlock& block : function) {
    numbers[&block] = static_cast<unsigned>(blocks.size());
    blocks.push_back(&block);
  }
  const auto count = static_cast<unsigned>(blocks.size());
  // Offset nodes: 2b on entry to block b, 2b + 1 after its step, and `zero`.
  auto entry_of = [](unsigned b) { return 2 * b; };
  auto after_step_of = [](unsigned b) { return 2 * b + 1; };
  const unsigned zero = 2 * count;
  DenseMap<const BasicBlock*, Amount> weights;
  for (const auto& [block, meter] : meters) weights[block] = {meter.charge, meter.constant};

  DisjointSets nodes(zero + 1);
  nodes.join(entry_of(0), zero);
  for (unsigned b = 0; b < count; ++b) {
    if (contains_observation_point(*blocks[b])) nodes.join(after_step_of(b), zero);
  }

  std::vector<Edge> edges;
  for (unsigned b = 0; b < count; ++b) {
    BasicBlock* block = blocks[b];
    const bool can_step = block->getFirstInsertionPt() != block->end();
    const double own_priority = is_contained(taken_last, block) ? -1.0 : estimates.block(block);
    edges.push_back({nodes.find(entry_of(b)), nodes.find(after_step_of(b)), weights.lookup(block),
                     can_step ? Site::block_start : Site::none, own_priority, block, nullptr});
    SmallPtrSet<const BasicBlock*, 4> seen;
    for (BasicBlock* successor : successors(block)) {
      if (!seen.insert(successor).second) continue;
      const Site site = control_flow_site(block, successor);
      edges.push_back({nodes.find(after_step_of(b)), nodes.find(entry_of(numbers.lookup(successor))), Amount{}, site,
                       estimates.edge_to(block, successor), block, successor});
    }
  }

  // A maximum-priority spanning forest; edges that cannot hold a step go
  // first (they stand for no charge, so any cycle among them is consistent).
  std::vector<unsigned> order(edges.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
    const bool a_fixed = edges[a].site == Site::none;
    const bool b_fixed = edges[b].site == Site::none;
    if (a_fixed != b_fixed) return a_fixed;
    return edges[a].priority > edges[b].priority;
  });
  DisjointSets forest(zero + 1);
  std::vector<bool> on_forest(edges.size(), false);
  std::vector<std::vector<unsigned>> incident(zero + 1);
  for (const unsigned e : order) {
    const Edge& edge = edges[e];
    if (!forest.join(edge.from, edge.to)) continue;
    on_forest[e] = true;
    incident[edge.from].push_back(e);
    incident[edge.to].push_back(e);
  }

  // Offsets along the forest: a forest edge adds nothing, so the offset
  // after it is the offset before it less its weight.  The zero node is a
  // root with offset zero; every other tree is rooted anywhere, at zero.
  std::vector<Amount> offset(zero + 1);
  std::vector<bool> reached(zero + 1, false);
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
        const Amount& w = edge.weight;
        if (other == edge.to) {
          offset[other] = {offset[node].fuel - w.fuel, offset[node].signature ^ w.signature};
        } else {
          offset[other] = {offset[node].fuel + w.fuel, offset[node].signature ^ w.signature};
        }
        pending.push_back(other);
      }
    }
  };
  walk_from(nodes.find(zero));
  for (unsigned node = 0; node <= zero; ++node) walk_from(node);

  // What every edge off the forest adds, gathered per place.
  std::map<std::pair<unsigned, bool>, Amount> at_blocks;  // (block number, at its end)
  std::vector<std::pair<const Edge*, Amount>> splits;
  auto add_to = [&](const BasicBlock* block, bool at_end, const Amount& amount) {
    Amount& sum = at_blocks[{numbers.lookup(block), at_end}];
    sum = {sum.fuel + amount.fuel, sum.signature ^ amount.signature};
  };
  for (unsigned e = 0; e < edges.size(); ++e) {
    const Edge& edge = edges[e];
    const Amount step = {edge.weight.fuel + offset[edge.to].fuel - offset[edge.from].fuel,
                         edge.weight.signature ^ offset[edge.to].signature ^ offset[edge.from].signature};
    if (step.zero()) continue;
    if (on_forest[e] || edge.site == Site::none) {
      report_fatal_error(Twine("brenmar metering: no consistent step placement in ") + function.getName());
    }
    switch (edge.site) {
      case Site::block_start:
        add_to(edge.source, false, step);
        break;
      case Site::target_start:
        add_to(edge.target, false, step);
        break;
      case Site::source_end:
        add_to(edge.source, true, step);
        break;
      case Site::split:
        splits.emplace_back(&edge, step);
        break;
      case Site::none:
        break;
    }
  }

  SmallVector<PlacedStep, 32> steps;
  for (const auto& [place, amount] : at_blocks) {
    if (!amount.zero()) steps.push_back({blocks[place.first], amount.fuel, amount.signature, place.second});
  }
  for (const auto& [edge, amount] : splits) {
    BasicBlock* between = SplitEdge(edge->source, edge->target);
    steps.push_back({between, amount.fuel, amount.signature, false});
  }
  return steps;
}

}  // namespace metering
