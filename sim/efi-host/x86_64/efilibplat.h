// See efibind.h next to this file.
#include <aarch64/efilibplat.h>
