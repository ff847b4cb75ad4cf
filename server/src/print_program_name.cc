/*
 * Prints the first word of a command line, or the default name when there is none.
 */
#include <stdio.h>
#include <string.h>

#include "elf_loader.h"

void print_program_name(char const *cmdline, char const *default_name)
{
  if (!cmdline)
    {
      printf("%s", default_name);
      return;
    }
  // A path-like name shows its tail.
  size_t len = strcspn(cmdline, " ");
  // At most the last 56 characters show: a 60-character word prints from offset 4.
  size_t n = len < 56 ? len : 56;
  printf("%.*s", int(n), cmdline + len - n);
}
