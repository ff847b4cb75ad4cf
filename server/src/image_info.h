// The loader's Image_info block: a static 96-byte object in the loader's
// initialised data. The image tool finds it by its magic and fills it in;
// init_modules_infos relocates it at run time. Only ever accessed byte by
// byte through its physical address (image_info_address()).
#pragma once

#include "boot_image_format.h"

struct Image_info
{
  uint8_t bytes[Boot_image::INFO_SIZE];
};

extern Image_info image_info;
