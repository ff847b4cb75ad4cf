/*
 * Measures what the loader's digest check adds to a boot. The subject is a boot with the check on;
 * the baseline is a boot without it plus an OpenSSL MD5 pass over the modules it moved. One
 * untimed boot supplies the list of moves, which stays valid for later rounds because image, RAM
 * and options are the same.
 */
#include <openssl/evp.h>
#include <stdio.h>

#include "benchmarks.h"
#include "boot_plan.h"
#include "loader_run.h"
#include "phys.h"

namespace Bench {

Comparison digest_check_comparison(std::string const &image, uint64_t ram,
                                   std::string const &options, unsigned rounds)
{
  std::string const checked = options + " -checkdigests";
  // The first run on a fresh machine (which also sets up its CPU); all
  // later ones keep its pages.
  Boot_plan const plan = plan_of(boot_to_kernel(image, ram, options, Ram_pages::Fresh).console);

  Comparison c;
  char what[160];
  snprintf(what, sizeof what,
           "boot of the large image with -checkdigests: %zu modules moved, %s pages",
           plan.moves.size(), pages_text(Ram_pages::Touched));
  c.name = what;
  c.baseline = "the same boot without -checkdigests, then one MD5 pass (OpenSSL) over every "
               "packed module";
  // Just the moved modules count, not the segment copies in plan.bytes, as these are the bytes
  // that get digested.
  c.bytes = plan.moved();
  EVP_MD_CTX *md5 = EVP_MD_CTX_new();
  if (!md5)
    fail("no OpenSSL digest context");
  compare(
      c, [&] { return boot_to_kernel(image, ram, checked, Ram_pages::Touched).seconds; },
      [&] {
        double const boot = boot_to_kernel(image, ram, options, Ram_pages::Touched).seconds;
        double const t = now();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned len;
        // Reads the modules at their destinations, where the boot just above left them. One
        // context serves all modules, since each initialisation starts a new digest.
        for (Boot_plan::Move const &m : plan.moves)
          if (!EVP_DigestInit_ex(md5, EVP_md5(), nullptr)
              || !EVP_DigestUpdate(md5, phys_map(m.to, m.size), m.size)
              || !EVP_DigestFinal_ex(md5, digest, &len))
            fail("MD5 failed");
        return boot + (now() - t);
      },
      rounds);
  EVP_MD_CTX_free(md5);
  return c;
}

} // namespace Bench
