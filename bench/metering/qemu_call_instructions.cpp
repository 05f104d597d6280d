// A plugin for qemu's user-mode emulator that counts the guest instructions
// of one call, from the callee's first instruction to its return inclusive
// (what callgrind's inclusive figure of the callee counts natively):
//
//   qemu-aarch64 -cpu neoverse-n1 -plugin ./qemu-call-instructions.so,caller=SYMBOL[,blocks=FILE] PROGRAM ARGS...
//
// The call is the first indirect call (`blr`) made by a function of the
// program whose symbol contains SYMBOL (metering_overhead_driver's
// call_once, which calls entry_point through the pointer it loaded): the
// callee's first block starts the count and the block at the return
// address ends it.  Everything the callee runs meanwhile on its thread
// counts, the calls it makes back into the program included.  At exit the
// plugin prints "call instructions N" on standard error, or says that no
// such call ran.  With blocks=FILE it also writes, for a breakdown by
// function, the callee's first address ("entry ADDRESS") and one line per
// block that ran in the call: "ADDRESS INSTRUCTIONS RUNS" (hexadecimal
// address).  FILE must not exist yet.
//
// The emulator's plugin header ships only with its sources; the dozen
// functions of its C interface used here are declared below, as its API
// version 1 (qemu 4.2 to 8.x) defines them.
#include <atomic>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

extern "C" {
using qemu_plugin_id_t = std::uint64_t;
struct qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id,
                                           void (*callback)(qemu_plugin_id_t, struct qemu_plugin_tb*));
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, void (*callback)(unsigned int, void*),
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, void (*callback)(qemu_plugin_id_t, void*), void* userdata);
std::size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
std::uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, std::size_t index);
const void* qemu_plugin_insn_data(const struct qemu_plugin_insn* insn);
std::size_t qemu_plugin_insn_size(const struct qemu_plugin_insn* insn);
std::uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);

__attribute__((visibility("default"))) extern const int qemu_plugin_version;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                                               char** argv);
}

const int qemu_plugin_version = 1;

namespace {

// What the exec callback needs of a translated block.
struct Block {
  std::uint64_t start = 0;
  std::uint64_t instructions = 0;
  // For a block that ends in the caller's indirect call: where it returns.
  std::uint64_t return_address = 0;
  std::uint64_t runs = 0;  // within the measured call
};

std::string caller_symbol;
std::string blocks_path;
std::atomic<std::uint64_t> callee_entry{0};
std::mutex blocks_mutex;
std::deque<Block> blocks;  // stable addresses: each block's callback data

// The one measured call.  Only the thread that made it changes these while
// it runs; the atomics keep other threads' blocks from racing the reads.
std::atomic<bool> measured{false};
std::atomic<std::uint64_t> counted{0};
thread_local std::uint64_t armed_return = 0;  // set by the call's block, on its thread
thread_local std::uint64_t counting_until = 0;
thread_local std::uint64_t count = 0;

bool is_indirect_call(const qemu_plugin_insn* insn) {
  if (qemu_plugin_insn_size(insn) != 4) return false;
  std::uint32_t word = 0;
  std::memcpy(&word, qemu_plugin_insn_data(insn), sizeof word);
  return (word & 0xFFFFFC1Fu) == 0xD63F0000u;  // BLR Xn
}

void on_block(unsigned int, void* data) {
  Block& block = *static_cast<Block*>(data);
  if (counting_until != 0) {
    if (block.start == counting_until) {
      counting_until = 0;
      counted.store(count);
      measured.store(true);
      return;
    }
    count += block.instructions;
    ++block.runs;
    return;
  }
  if (armed_return != 0) {  // the callee's first block
    counting_until = armed_return;
    armed_return = 0;
    count = block.instructions;
    ++block.runs;
    callee_entry.store(block.start);
    return;
  }
  if (block.return_address != 0 && !measured.load()) armed_return = block.return_address;
}

void on_translation(qemu_plugin_id_t, qemu_plugin_tb* tb) {
  const std::size_t instructions = qemu_plugin_tb_n_insns(tb);
  if (instructions == 0) return;
  Block block;
  block.start = qemu_plugin_tb_vaddr(tb);
  block.instructions = instructions;
  const qemu_plugin_insn* last = qemu_plugin_tb_get_insn(tb, instructions - 1);
  if (is_indirect_call(last)) {
    const char* symbol = qemu_plugin_insn_symbol(last);
    if (symbol != nullptr && std::strstr(symbol, caller_symbol.c_str()) != nullptr) {
      block.return_address = qemu_plugin_insn_vaddr(last) + 4;
    }
  }
  Block* stored = nullptr;
  {
    const std::lock_guard<std::mutex> lock(blocks_mutex);
    stored = &blocks.emplace_back(block);
  }
  qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS, stored);
}

bool write_blocks() {
  std::FILE* file = std::fopen(blocks_path.c_str(), "wx");
  if (file == nullptr) return false;
  std::fprintf(file, "entry %" PRIx64 "\n", callee_entry.load());
  const std::lock_guard<std::mutex> lock(blocks_mutex);
  for (const Block& block : blocks) {
    if (block.runs == 0) continue;
    std::fprintf(file, "%" PRIx64 " %" PRIu64 " %" PRIu64 "\n", block.start, block.instructions, block.runs);
  }
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

void on_exit(qemu_plugin_id_t, void*) {
  if (measured.load()) {
    std::fprintf(stderr, "call instructions %" PRIu64 "\n", counted.load());
    if (!blocks_path.empty() && !write_blocks()) {
      std::fprintf(stderr, "qemu-call-instructions: cannot write %s\n", blocks_path.c_str());
    }
  } else {
    std::fprintf(stderr, "call instructions: no indirect call of a function named like '%s' returned\n",
                 caller_symbol.c_str());
  }
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("caller=", 0) == 0) {
      caller_symbol = argument.substr(7);
    } else if (argument.rfind("blocks=", 0) == 0) {
      blocks_path = argument.substr(7);
    } else {
      std::fprintf(stderr, "qemu-call-instructions: unknown argument '%s' (caller=SYMBOL, blocks=FILE)\n", argv[i]);
      return 1;
    }
  }
  if (caller_symbol.empty()) {
    std::fprintf(stderr, "qemu-call-instructions: name the calling function (caller=SYMBOL)\n");
    return 1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
  qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
  return 0;
}
