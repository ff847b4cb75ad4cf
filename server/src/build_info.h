// The build description of the banner; the build passes the real one.
#pragma once

#ifndef KERNSTART_BUILD_INFO
#define KERNSTART_BUILD_INFO "unknown build"
#endif
