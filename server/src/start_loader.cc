/*
 * Sets the firmware before anything else, since start-up calls its hooks along the way.
 */
#include "start_loader.h"

#include "firmware.h"
#include "module_infos.h"
#include "platform/platform_table.h"
#include "startup.h"

void start_loader(Firmware const &fw, char const *cmdline)
{
  set_firmware(fw);
  probe_platforms();
  init_modules_infos();
  startup(cmdline ? cmdline : loader_cmdline());
}
