// The few calls of QEMU's TCG plugin interface that the instruction
// counter uses, declared here: Debian's QEMU ships the interface in its
// executable (its dynamic symbols) but no header for it. These are the
// declarations of plugin API version 4, which QEMU 10.0 accepts; QEMU
// refuses to load a plugin whose declared version it does not support, so
// a mismatch shows at load time, never as a wrong count.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {

typedef uint64_t qemu_plugin_id_t;

// What QEMU tells the plugin at installation.
struct qemu_info_t
{
  char const *target_name;
  struct
  {
    int min;
    int cur;
  } version;
  bool system_emulation;
  union
  {
    struct
    {
      int smp_vcpus;
      int max_vcpus;
    } system;
  };
};

// A translation block while it is being translated: valid only inside the
// translation callback.
struct qemu_plugin_tb;

enum qemu_plugin_cb_flags
{
  QEMU_PLUGIN_CB_NO_REGS,
  QEMU_PLUGIN_CB_R_REGS,
  QEMU_PLUGIN_CB_RW_REGS,
};

typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);

// Defined by the plugin: the API version it was written for, and its entry.
QEMU_PLUGIN_EXPORT extern int qemu_plugin_version;
QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, qemu_info_t const *info, int argc,
                                           char **argv);

// Provided by QEMU.
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void *userdata);
size_t qemu_plugin_tb_n_insns(struct qemu_plugin_tb const *tb);
uint64_t qemu_plugin_tb_vaddr(struct qemu_plugin_tb const *tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
}
