// The build description of the banner: a build number, the build date and
// the compiler version, supplied by the build (the board build defines it on
// the command line, the host build writes it into a header).
#pragma once

#if defined(KERNSTART_HOST) && !defined(KERNSTART_BUILD_INFO)
#include "host_build_info.h"
#endif

#ifndef KERNSTART_BUILD_INFO
#define KERNSTART_BUILD_INFO "unknown build"
#endif
