// The metering pass run in process over textual IR: the counting convention
// instruction by instruction, the families of block constants, reproducible
// output, and the statistics file.
#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "block_charge.hpp"
#include "metering_pass.hpp"
#include "tests/common/temp_folder.hpp"

namespace {

std::uint64_t rotate_left(std::uint64_t value, unsigned bits) {
  // Zero is handled apart because shifting a 64-bit value right by 64 is undefined; `bits` must
  // stay below 64. For the top bit alone rotated by 2, the left shift gives 0 and the right shift
  // by 62 gives 2.
  return bits == 0 ? value : (value << bits) | (value >> (64 - bits));
}

// Owns a context and a parsed module, and runs the pass over it.
class MeteredModule {
 public:
  explicit MeteredModule(const std::string& text) {
    llvm::SMDiagnostic error;
    // The parser returns null on malformed text, and its diagnostic then becomes the test's
    // failure message.
    module_ = llvm::parseAssemblyString(text, error, context_);
    if (!module_) {
      std::string message;
      llvm::raw_string_ostream out(message);
      error.print("case", out);
      ADD_FAILURE() << out.str();
    }
  }

  llvm::Module& module() { return *module_; }

  void run_pass(const std::string& statistics_path = "") {
    llvm::PassBuilder builder;
    llvm::LoopAnalysisManager loops;
    llvm::FunctionAnalysisManager functions;
    llvm::CGSCCAnalysisManager sccs;
    llvm::ModuleAnalysisManager modules;
    builder.registerModuleAnalyses(modules);
    builder.registerCGSCCAnalyses(sccs);
    builder.registerFunctionAnalyses(functions);
    builder.registerLoopAnalyses(loops);
    builder.crossRegisterProxies(loops, functions, sccs, modules);
    llvm::ModulePassManager passes;
    metering::MeteringOptions options;
    options.promote = false;
    options.placement = metering::Placement::per_block;
    options.statistics_path = statistics_path;
    passes.addPass(metering::MeteringPass(options));
    passes.run(*module_, modules);
  }

  std::string text() const {
    std::string printed;
    llvm::raw_string_ostream out(printed);
    module_->print(out, nullptr);
    return out.str();
  }

  // The (charge, constant) of each step, by function and block name.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> steps() const {
    // Reads the steps back from the IR by their metadata: in a block, the tagged add holds the
    // charge and the tagged xor the constant. After the pass, the block of `first_add_3` appears
    // as "first_add_3/entry" with charge 3.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> found;
    const unsigned kind = context_.getMDKindID("brenmar.metering");
    for (const llvm::Function& function : *module_) {
      for (const llvm::BasicBlock& block : function) {
        std::uint64_t charge = 0;
        std::uint64_t constant = 0;
        for (const llvm::Instruction& instruction : block) {
          // Tagged instructions other than binary operators are passed over, as are the block's
          // own untagged additions and xors, which would otherwise be taken for a step.
          if (instruction.getMetadata(kind) == nullptr || !llvm::isa<llvm::BinaryOperator>(instruction)) continue;
          const auto* value = llvm::cast<llvm::ConstantInt>(instruction.getOperand(1));
          if (instruction.getOpcode() == llvm::Instruction::Add) charge = value->getZExtValue();
          if (instruction.getOpcode() == llvm::Instruction::Xor) constant = value->getZExtValue();
        }
        // Blocks without a charge get no entry, so callers must check that a key exists before
        // they use it.
        if (charge != 0) found[(function.getName() + "/" + block.getName()).str()] = {charge, constant};
      }
    }
    return found;
  }

 private:
  // Declared before the module so that it is destroyed after it: an LLVM module must not outlive
  // its context.
  llvm::LLVMContext context_;
  std::unique_ptr<llvm::Module> module_;
};

// ---- The counting convention, one instruction kind at a time ------------------

struct ChargeCase {
  const char* name;
  const char* body;  // the instructions of one block, before `ret void`
  std::uint64_t charge;
};

class BlockChargeTest : public ::testing::TestWithParam<ChargeCase> {};

// Calls `meter_block` directly on the entry block, without running the pass, so a failure here
// points at the counting and not at the placement of steps.
TEST_P(BlockChargeTest, ChargesByConvention) {
  const ChargeCase& c = GetParam();
  MeteredModule metered(std::string("declare void @f0()\n"
                                    "declare i32 @f2(i32, i32)\n"
                                    "declare void @llvm.dbg.value(metadata, metadata, metadata)\n"
                                    "declare i32 @llvm.ctpop.i32(i32)\n"
                                    "define void @probe(i32 %a, i32* %p) {\n") +
                        c.body + "  ret void\n}\n");
  const llvm::BasicBlock& block = metered.module().getFunction("probe")->getEntryBlock();
  EXPECT_EQ(metering::meter_block(block).charge, c.charge);
}

INSTANTIATE_TEST_SUITE_P(
    Convention, BlockChargeTest,
    ::testing::Values(
        ChargeCase{"OnlyReturn", "", 0}, ChargeCase{"Arithmetic", "  %x = add i32 %a, 1\n  %y = mul i32 %x, %a\n", 2},
        ChargeCase{"LoadAndStore", "  %v = load i32, i32* %p\n  store i32 %v, i32* %p\n", 2},
        ChargeCase{"CallWithoutArgumentsIsFree", "  call void @f0()\n", 0},
        ChargeCase{"CallArgumentsAndUsedResult", "  %r = call i32 @f2(i32 %a, i32 2)\n  store i32 %r, i32* %p\n", 4},
        ChargeCase{"CallResultUnused", "  %r = call i32 @f2(i32 %a, i32 2)\n", 2},
        ChargeCase{"IntrinsicCountsOne", "  %c = call i32 @llvm.ctpop.i32(i32 %a)\n  store i32 %c, i32* %p\n", 2},
        ChargeCase{"BitcastAndFreezeAreFree", "  %b = bitcast i32* %p to i8*\n  %f = freeze i32 %a\n", 0},
        ChargeCase{"DebugRecordsAreFree",
                   "  call void @llvm.dbg.value(metadata i32 %a, metadata !{}, metadata !DIExpression())\n", 0}),
    [](const ::testing::TestParamInfo<ChargeCase>& info) { return std::string(info.param.name); });

// ---- Constants ------------------------------------------------------------------

// Functions of one to six additions, in two shapes each, twice over under
// different names: many blocks, several per charge.
std::string family_case() {
  std::ostringstream text;
  for (const char* copy : {"first", "second"}) {
    for (int length = 1; length <= 6; ++length) {
      for (const char* shape : {"add", "xor"}) {
        // Only the first instruction follows the shape; the rest are additions. The xor shape of
        // length 3 is an xor followed by two adds, so both shapes of one length carry the same
        // charge, equal to that length.
        text << "define i64 @" << copy << "_" << shape << "_" << length << "(i64 %x) {\n";
        text << "entry:\n  %v0 = " << shape << " i64 %x, 1\n";
        for (int i = 1; i < length; ++i) text << "  %v" << i << " = add i64 %v" << i - 1 << ", " << i << "\n";
        text << "  ret i64 %v" << length - 1 << "\n}\n";
      }
    }
  }
  return text.str();
}

TEST(BlockConstants, FamiliesAreEvenRotationsOfOneBasePerCharge) {
  MeteredModule metered(family_case());
  metered.run_pass();
  const auto steps = metered.steps();
  ASSERT_FALSE(steps.empty());
  std::map<std::uint64_t, std::set<std::uint64_t>> members_by_charge;
  for (const auto& [where, step] : steps) {
    const auto [charge, constant] = step;
    ASSERT_NE(constant, 0u) << where;
    bool is_member = false;
    // Tries the 32 even rotations, 0 to 62, of the base for this charge; an odd rotation matches
    // none of them unless the base happens to repeat itself.
    for (unsigned rotation = 0; rotation < 64; rotation += 2) {
      is_member = is_member || constant == rotate_left(metering::family_base(charge), rotation);
    }
    EXPECT_TRUE(is_member) << where << ": " << constant << " is no even rotation of the base for charge " << charge;
    members_by_charge[charge].insert(constant);
  }
  // Within a family the shape picks the member: the add- and xor-headed
  // blocks of equal charge do not all share one constant.
  bool shapes_differ = false;
  // One charge with two different constants is enough; the shapes may still coincide at other
  // lengths.
  for (const auto& [charge, members] : members_by_charge) shapes_differ = shapes_differ || members.size() > 1;
  EXPECT_TRUE(shapes_differ);
  // Bases of different charges are unrelated.
  EXPECT_NE(metering::family_base(1), metering::family_base(2));
}

TEST(BlockConstants, EqualBlocksInUnrelatedFunctionsShareTheirConstant) {
  MeteredModule metered(family_case());
  metered.run_pass();
  const auto steps = metered.steps();
  for (int length = 1; length <= 6; ++length) {
    for (const char* shape : {"add", "xor"}) {
      const std::string suffix = std::string(shape) + "_" + std::to_string(length) + "/entry";
      ASSERT_TRUE(steps.count("first_" + suffix) && steps.count("second_" + suffix)) << suffix;
      // Compares charge and constant together. The two functions differ in name and position only,
      // so neither may influence the constant.
      EXPECT_EQ(steps.at("first_" + suffix), steps.at("second_" + suffix)) << suffix;
    }
  }
}

TEST(BlockConstants, SameInputGivesTheSameOutput) {
  // Each module has a context of its own, so output that hung on pointer values or on the order of
  // a pointer-keyed container could show up as a difference in the printed IR.
  MeteredModule first(family_case());
  MeteredModule second(family_case());
  first.run_pass();
  second.run_pass();
  EXPECT_EQ(first.text(), second.text());
}

// ---- Statistics ---------------------------------------------------------------------

TEST(MeteringStatistics, FileListsEveryBlockAndFunctionWhenAsked) {
  const tests::TempFolder temp("metering-stats");
  const auto path = temp.path() / "stats.tsv";
  MeteredModule metered(
      "define i32 @two_blocks(i32 %a) {\n"
      "entry:\n  %t = icmp eq i32 %a, 0\n  br i1 %t, label %zero, label %other\n"
      "zero:\n  ret i32 0\n"
      "other:\n  %b = add i32 %a, 5\n  ret i32 %b\n}\n");
  metered.run_pass(path.string());

  std::ifstream in(path);
  ASSERT_TRUE(in) << "no statistics at " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("block\ttwo_blocks\t0\t2\t0x", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "block\ttwo_blocks\t1\t0\t0x0000000000000000");
  EXPECT_EQ(lines[2].rfind("block\ttwo_blocks\t2\t1\t0x", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "function\ttwo_blocks\t2\t0");
}

}  // namespace
