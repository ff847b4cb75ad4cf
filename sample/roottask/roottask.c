/* The sample root task. The sample kernel calls it once; it tells where it
   runs, walks the module information record that the loader built and
   shows the first line of the module its command line names (for example
   "roottask rom/hello"). Its table of kind names is a table of pointers,
   so it only prints right if the relocation in start.S did its work. */
#include "sample.h"

static const char *const kind_names[] = { "other", "kernel", "pager0", "roottask" };

extern const char __image_start[]; /* from the linker script */
long roottask_main(uint64_t kip, sample_puts_fn out, int64_t moved);

static int cmdline_of(uint64_t entry, char *buf, size_t size)
{
  uint64_t cl = get_le64(entry + KS_MBI_CMDLINE_OFF);
  size_t i = 0;
  if (cl)
    for (; i < size - 1 && get_u8(cl + i); i++)
      buf[i] = (char)get_u8(cl + i);
  buf[i] = 0;
  return (int)i;
}

long roottask_main(uint64_t kip, sample_puts_fn out, int64_t moved)
{
  uint64_t here = (uintptr_t)__image_start;
  say(out, "ROOTTASK: running at %lx, moved by %c%lx from its link address", here,
      moved < 0 ? '-' : '+', (uint64_t)(moved < 0 ? -moved : moved));

  uint64_t mbi = get_le64(kip + KS_KIP_MBI_OFF), mods = get_le64(mbi + KS_MBI_MODS_ADDR_OFF);
  uint32_t count = get_le32(mbi + KS_MBI_MODS_COUNT_OFF);
  char want[64] = "", cmdline[128];
  unsigned per_kind[4] = { 0, 0, 0, 0 };
  for (uint32_t i = 0; i < count; i++)
    {
      uint64_t e = mods + KS_MBI_ENTRY_SIZE * i, kind = get_le64(e + KS_MBI_KIND_OFF);
      per_kind[kind < 4 ? kind : 0]++;
      if (kind == 3 && !want[0])
        {
          /* Our argument: the second word of our command line. */
          cmdline_of(e, cmdline, sizeof cmdline);
          const char *arg = cmdline + first_word_len(cmdline);
          while (*arg == ' ')
            arg++;
          size_t n = first_word_len(arg);
          n = n < sizeof want - 1 ? n : sizeof want - 1;
          memcpy(want, arg, n);
          want[n] = 0;
        }
    }
  say(out, "ROOTTASK: %u %s, %u %s, %u %s, %u other", per_kind[1], kind_names[1], per_kind[2],
      kind_names[2], per_kind[3], kind_names[3], per_kind[0]);
  if (!want[0])
    return 0;

  for (uint32_t i = 0; i < count; i++)
    {
      uint64_t e = mods + KS_MBI_ENTRY_SIZE * i;
      int n = cmdline_of(e, cmdline, sizeof cmdline);
      size_t w = first_word_len(cmdline);
      if (w != strlen(want) || strncmp(cmdline, want, w) || !n)
        continue;
      uint64_t start = get_le64(e + KS_MBI_MOD_START_OFF), end = get_le64(e + KS_MBI_MOD_END_OFF);
      char line[96];
      size_t l = 0;
      while (start + l < end && l < sizeof line - 1 && get_u8(start + l) != '\n')
        {
          line[l] = (char)get_u8(start + l);
          l++;
        }
      line[l] = 0;
      uint64_t kind = get_le64(e);
      say(out, "ROOTTASK: %s (%s) says: %s", want, kind_names[kind < 4 ? kind : 0], line);
      return 0;
    }
  say(out, "ROOTTASK: no module %s", want);
  return 1;
}
