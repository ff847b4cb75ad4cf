/*
 * Recomputes the MD5 digest of each module's data and compares it as text with the one in its
 * record. The first mismatch or absent digest panics, so the closing line is printed only when all
 * modules passed.
 */
#include "module_digests.h"

#include <stdio.h>
#include <string.h>

#include "boot_image_format.h"
#include "boot_modules.h"
#include "bytes.h"
#include "console.h"
#include "md5_sum.h"
#include "module_infos.h"
#include "phys.h"

using namespace Boot_image;

bool module_digests_checked;

void check_module_digests(uint32_t count)
{
  for (uint32_t i = 0; i < count; ++i)
    {
      uint64_t const r = mod_record(i);
      uint64_t const name_at = mod_record_ref(r, REC_NAME);
      char const *name
          = name_at ? phys_ptr<char const>(name_at, phys_strlen(name_at) + 1) : "[Unknown]";
      // The references were checked against the module area at start.
      uint64_t const digest_at = mod_record_ref(r, REC_MD5_DATA);
      if (!digest_at)
        panic("Module %u '%s': the image records no digest of its data", unsigned(i), name);
      char const *recorded = phys_ptr<char const>(digest_at, phys_strlen(digest_at) + 1);

      // The offset counts from the record, and move_module rewrites it, so a packed module is read
      // at its new place.
      uint64_t const data = r + get_le64(phys_map(r + REC_DATA, 8));
      uint32_t const size = get_le32(phys_map(r + REC_SIZE, 4));
      // 32 hex digits and the NUL that strcmp needs.
      char digest[33];
      md5_hex(phys_map(data, size), size, digest);
      if (strcmp(digest, recorded) != 0)
        panic("Module %u '%s': the data's MD5 digest is %s, the image records %s", unsigned(i),
              name, digest, recorded);
    }
  printf("  MD5 digests of %u modules match\n", unsigned(count));
}
