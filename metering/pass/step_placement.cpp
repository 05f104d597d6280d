#include "step_placement.hpp"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/IntEqClasses.h>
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

// An amount or an offset: fuel, added with wrapping, and signature, which
// adds and subtracts alike by XOR.
struct Amount {
  std::uint64_t fuel = 0;
  std::uint64_t signature = 0;

  bool zero() const { return fuel == 0 && signature == 0; }
  Amount& operator+=(const Amount& other) {
    fuel += other.fuel;
    signature ^= other.signature;
    return *this;
  }
  friend Amount operator+(Amount left, const Amount& right) { return left += right; }
  friend Amount operator-(const Amount& left, const Amount& right) {
    return {left.fuel - right.fuel, left.signature ^ right.signature};
  }
};

bool contains_observation_point(const BasicBlock& block) {
  return std::any_of(block.begin(), block.end(), [](const Instruction& i) { return observes_accumulators(i); });
}

// Where the amount of an edge of the offset graph goes; an edge that cannot
// hold a step is fixed on the forest.
enum class Site { block_start, target_start, source_end, split, fixed_on_forest };

struct Edge {
  unsigned from;  // offset node before
  unsigned to;    // offset node after
  Amount weight;  // the per-block charge it stands for (control-flow edges: none)
  Site site;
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
  if (source == target) return Site::fixed_on_forest;
  if (target->getUniquePredecessor() == source) {
    return target->getFirstInsertionPt() == target->end() ? Site::fixed_on_forest : Site::target_start;
  }
  const Instruction* terminator = source->getTerminator();
  const bool plain_branch = isa<BranchInst>(terminator) || isa<SwitchInst>(terminator);
  if (source->getUniqueSuccessor() == target && plain_branch) return Site::source_end;
  if (target->isEHPad() || !plain_branch || !single_edge(source, target)) return Site::fixed_on_forest;
  return Site::split;
}

// The graph of offsets: nodes 2b on entry to block b, 2b + 1 after its
// step, and `zero`, joined where an offset is fixed at zero (the function's
// entry, after every block that observes the accumulators); its edges are
// the blocks and the control-flow edges between those nodes.
struct OffsetGraph {
  std::vector<BasicBlock*> blocks;
  DenseMap<const BasicBlock*, unsigned> numbers;
  unsigned zero = 0;
  std::vector<Edge> edges;
};

unsigned entry_of(unsigned block) { return 2 * block; }
unsigned after_step_of(unsigned block) { return 2 * block + 1; }

OffsetGraph offset_graph(Function& function, ArrayRef<std::pair<BasicBlock*, BlockMeter>> meters,
                         const RunEstimates& estimates, ArrayRef<BasicBlock*> taken_last) {
  OffsetGraph graph;
  for (BasicBlock& block : function) {
    graph.numbers[&block] = static_cast<unsigned>(graph.blocks.size());
    graph.blocks.push_back(&block);
  }
  const auto count = static_cast<unsigned>(graph.blocks.size());
  graph.zero = 2 * count;
  DenseMap<const BasicBlock*, Amount> weights;
  for (const auto& [block, meter] : meters) weights[block] = {meter.charge, meter.constant};

  IntEqClasses nodes(graph.zero + 1);
  nodes.join(entry_of(0), graph.zero);
  for (unsigned b = 0; b < count; ++b) {
    if (contains_observation_point(*graph.blocks[b])) nodes.join(after_step_of(b), graph.zero);
  }

  for (unsigned b = 0; b < count; ++b) {
    BasicBlock* block = graph.blocks[b];
    const bool can_step = block->getFirstInsertionPt() != block->end();
    const double own_priority = is_contained(taken_last, block) ? -1.0 : estimates.block(block);
    graph.edges.push_back({nodes.findLeader(entry_of(b)), nodes.findLeader(after_step_of(b)), weights.lookup(block),
                           can_step ? Site::block_start : Site::fixed_on_forest, own_priority, block, nullptr});
    SmallPtrSet<const BasicBlock*, 4> seen;
    for (BasicBlock* successor : successors(block)) {
      if (!seen.insert(successor).second) continue;
      graph.edges.push_back(
          {nodes.findLeader(after_step_of(b)), nodes.findLeader(entry_of(graph.numbers.lookup(successor))), Amount{},
           control_flow_site(block, successor), estimates.edge_to(block, successor), block, successor});
    }
  }
  graph.zero = nodes.findLeader(graph.zero);
  return graph;
}

// A maximum-priority spanning forest, as whether each edge is on it; edges
// fixed on the forest go first (they stand for no charge, so any cycle among
// them is consistent).
std::vector<bool> spanning_forest(const OffsetGraph& graph) {
  const std::vector<Edge>& edges = graph.edges;
  std::vector<unsigned> order(edges.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
    const bool a_fixed = edges[a].site == Site::fixed_on_forest;
    const bool b_fixed = edges[b].site == Site::fixed_on_forest;
    if (a_fixed != b_fixed) return a_fixed;
    return edges[a].priority > edges[b].priority;
  });
  IntEqClasses trees(2 * static_cast<unsigned>(graph.blocks.size()) + 1);
  std::vector<bool> on_forest(edges.size(), false);
  for (const unsigned e : order) {
    const Edge& edge = edges[e];
    if (trees.findLeader(edge.from) == trees.findLeader(edge.to)) continue;
    trees.join(edge.from, edge.to);
    on_forest[e] = true;
  }
  return on_forest;
}

// Offsets along the forest: a forest edge adds nothing, so the offset after
// it is the offset before it less its weight.  The zero node is a root with
// offset zero; every other tree is rooted anywhere, at zero.
std::vector<Amount> forest_offsets(const OffsetGraph& graph, const std::vector<bool>& on_forest) {
  const unsigned nodes = 2 * static_cast<unsigned>(graph.blocks.size()) + 1;
  std::vector<std::vector<unsigned>> incident(nodes);
  for (unsigned e = 0; e < graph.edges.size(); ++e) {
    if (!on_forest[e]) continue;
    incident[graph.edges[e].from].push_back(e);
    incident[graph.edges[e].to].push_back(e);
  }
  std::vector<Amount> offset(nodes);
  std::vector<bool> reached(nodes, false);
  std::vector<unsigned> pending;
  auto walk_from = [&](unsigned root) {
    if (reached[root]) return;
    reached[root] = true;
    pending.push_back(root);
    while (!pending.empty()) {
      const unsigned node = pending.back();
      pending.pop_back();
      for (const unsigned e : incident[node]) {
        const Edge& edge = graph.edges[e];
        const unsigned other = edge.from == node ? edge.to : edge.from;
        if (reached[other]) continue;
        reached[other] = true;
        offset[other] = other == edge.to ? offset[node] - edge.weight : offset[node] + edge.weight;
        pending.push_back(other);
      }
    }
  };
  walk_from(graph.zero);
  for (unsigned node = 0; node < nodes; ++node) walk_from(node);
  return offset;
}

// What every edge off the forest adds, gathered per place: at the start or
// end of a block, or on an edge to split.
struct Gathered {
  std::map<std::pair<unsigned, bool>, Amount> at_blocks;  // (block number, at its end)
  std::vector<std::pair<const Edge*, Amount>> splits;
};

Gathered gather_amounts(const Function& function, const OffsetGraph& graph, const std::vector<bool>& on_forest,
                        const std::vector<Amount>& offset) {
  Gathered gathered;
  auto add_to = [&](const BasicBlock* block, bool at_end, const Amount& amount) {
    gathered.at_blocks[{graph.numbers.lookup(block), at_end}] += amount;
  };
  for (unsigned e = 0; e < graph.edges.size(); ++e) {
    const Edge& edge = graph.edges[e];
    const Amount step = edge.weight + offset[edge.to] - offset[edge.from];
    if (step.zero()) continue;
    if (on_forest[e] || edge.site == Site::fixed_on_forest) {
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
        gathered.splits.emplace_back(&edge, step);
        break;
      case Site::fixed_on_forest:
        break;
    }
  }
  return gathered;
}

// The steps of what was gathered, splitting the edges that need a block of
// their own.
SmallVector<PlacedStep, 32> steps_of(const OffsetGraph& graph, const Gathered& gathered) {
  SmallVector<PlacedStep, 32> steps;
  for (const auto& [place, amount] : gathered.at_blocks) {
    if (!amount.zero()) steps.push_back({graph.blocks[place.first], amount.fuel, amount.signature, place.second});
  }
  for (const auto& [edge, amount] : gathered.splits) {
    BasicBlock* between = SplitEdge(edge->source, edge->target);
    steps.push_back({between, amount.fuel, amount.signature, false});
  }
  return steps;
}

}  // namespace

SmallVector<PlacedStep, 32> place_steps(Function& function, ArrayRef<std::pair<BasicBlock*, BlockMeter>> meters,
                                        const RunEstimates& estimates, ArrayRef<BasicBlock*> taken_last) {
  const OffsetGraph graph = offset_graph(function, meters, estimates, taken_last);
  const std::vector<bool> on_forest = spanning_forest(graph);
  const std::vector<Amount> offset = forest_offsets(graph, on_forest);
  return steps_of(graph, gather_amounts(function, graph, on_forest, offset));
}

}  // namespace metering
