// Host builds use gnu-efi's AArch64 bindings (plain LP64 types, EFIAPI
// empty): Debian ships no others, and firmware code only runs on the board.
#include <aarch64/efibind.h>
