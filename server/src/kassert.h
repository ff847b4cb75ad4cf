// Assertions of the loader: always active, reported through the console with
// the source path relative to the project root and the full signature.
#pragma once

#include "console.h"

#define kassert(expr)                                                                              \
  ((expr) ? void(0) : assert_fail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))
