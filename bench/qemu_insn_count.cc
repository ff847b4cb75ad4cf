// kernstart-insn-count: a QEMU TCG plugin that counts the guest
// instructions executed, per start address of a translation block, and
// writes them when QEMU ends: one line "ADDRESS COUNT" (hex, decimal) per
// address that ran, in address order, to the file of its argument
// out=FILE. Which addresses are whose is for the reader to say: the
// loader's place is known only after the run under a firmware that chose
// it.
//
// A block counts all its instructions each time it starts. QEMU ends a
// block at every branch, at every call or trap on purpose (SVC, HVC, SMC,
// a semihosting HLT) and takes interrupts only between blocks, so a block
// runs to its end unless one of its loads or stores faults: none does in
// the code counted (the test's program shows the counts exact).
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "qemu_plugin_api.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 4;

namespace {

struct Block
{
  uint64_t vaddr;
  uint64_t insns;
  std::atomic<uint64_t> runs{ 0 };
  Block(uint64_t v, uint64_t n) : vaddr(v), insns(n) {}
};

struct Counts
{
  // Every block translated, kept at a fixed place for its callback; a block
  // translated again (after a flush, or for another CPU state) gets another.
  std::deque<Block> blocks;
  std::mutex lock;
  std::string out_path;
};
// Made at installation and never destroyed: QEMU calls the plugin's exit
// callback from its own exit handler, after the plugin's static objects
// are gone.
Counts *counts;

void block_ran(unsigned, void *block)
{
  // The vCPUs run in threads of their own and share translated blocks.
  static_cast<Block *>(block)->runs.fetch_add(1, std::memory_order_relaxed);
}

void block_translated(qemu_plugin_id_t, qemu_plugin_tb *tb)
{
  Block *b;
  {
    std::lock_guard<std::mutex> hold(counts->lock);
    b = &counts->blocks.emplace_back(qemu_plugin_tb_vaddr(tb), qemu_plugin_tb_n_insns(tb));
  }
  qemu_plugin_register_vcpu_tb_exec_cb(tb, block_ran, QEMU_PLUGIN_CB_NO_REGS, b);
}

void write_counts(qemu_plugin_id_t, void *)
{
  std::map<uint64_t, uint64_t> by_address;
  {
    std::lock_guard<std::mutex> hold(counts->lock);
    for (Block const &b : counts->blocks)
      if (uint64_t const runs = b.runs.load(std::memory_order_relaxed))
        by_address[b.vaddr] += runs * b.insns;
  }
  std::string const &out_path = counts->out_path;
  std::string const tmp = out_path + ".part";
  FILE *f = fopen(tmp.c_str(), "w");
  bool ok = f != nullptr;
  for (auto const &a : by_address)
    if (ok
        && fprintf(f, "%llx %llu\n", (unsigned long long)a.first, (unsigned long long)a.second) < 0)
      ok = false;
  // Complete or absent: a reader never sees half a count.
  if (f && fclose(f) != 0)
    ok = false;
  if (!ok || rename(tmp.c_str(), out_path.c_str()) != 0)
    {
      remove(tmp.c_str());
      fprintf(stderr, "kernstart-insn-count: cannot write %s\n", out_path.c_str());
    }
}

} // namespace

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, qemu_info_t const *, int argc,
                                           char **argv)
{
  counts = new Counts;
  for (int i = 0; i < argc; ++i)
    if (strncmp(argv[i], "out=", 4) == 0 && argv[i][4])
      counts->out_path = argv[i] + 4;
    else
      {
        fprintf(stderr, "kernstart-insn-count: unknown argument %s (out=FILE is the only one)\n",
                argv[i]);
        return -1;
      }
  if (counts->out_path.empty())
    {
      fprintf(stderr, "kernstart-insn-count: needs out=FILE\n");
      return -1;
    }
  qemu_plugin_register_vcpu_tb_trans_cb(id, block_translated);
  qemu_plugin_register_atexit_cb(id, write_counts, nullptr);
  return 0;
}
