/*
 * Replays the loader's measured events over an image to compute a PCR value or to list the events.
 * Both go through for_each_measured_event with a View_source as input and differ only in the
 * callback and its context, so the listed order is the order of the extends.
 */
#include "pcr_prediction.h"

#include <openssl/evp.h>

#include "measured_events.h"
#include "tool_error.h"

namespace Image_tool {

namespace {

// The image as the loader sees it: module data at its place in the file.
class View_source : public Measured_boot::Source
{
public:
  // Holds references only, so the view and the image bytes must outlive it.
  View_source(Image_view const &v, Bytes const &b) : view(v), bytes(b) {}
  uint32_t module_count() const override { return uint32_t(view.modules.size()); }
  char const *loader_cmdline() const override { return view.loader_cmdline.c_str(); }
  Module_fields module(uint32_t index) const override
  {
    // The fields point into the image and the view's strings without a copy. The view must have
    // been read from these same bytes, as file_offset counts from their start.
    Module_view const &m = view.modules[index];
    return { bytes.data() + m.file_offset, m.size, m.name.c_str(), m.cmdline.c_str() };
  }

private:
  Image_view const &view;
  Bytes const &bytes;
};

struct Extend
{
  EVP_MD const *md;
  std::vector<unsigned char> pcr;
};

// Hashes the parts as if they were one run of bytes. Once a step fails the later ones are skipped,
// and the context is freed before the throw.
void digest(EVP_MD const *md, std::initializer_list<std::pair<void const *, size_t>> parts,
            unsigned char *out)
{
  EVP_MD_CTX *const c = EVP_MD_CTX_new();
  bool ok = c && EVP_DigestInit_ex(c, md, nullptr);
  for (auto const &p : parts)
    ok = ok && EVP_DigestUpdate(c, p.first, p.second);
  ok = ok && EVP_DigestFinal_ex(c, out, nullptr);
  EVP_MD_CTX_free(c);
  if (!ok)
    throw Tool_error("the digest library failed");
}

// Computes new PCR = H(old PCR, H(event data)). For sha256 the second hash covers 32 + 32 bytes.
// Writing the result over the old value is fine, since that has been hashed by the time the result
// is stored.
void extend(void *ctx, Measured_boot::Event const &e)
{
  Extend &x = *static_cast<Extend *>(ctx);
  std::vector<unsigned char> d(x.pcr.size());
  digest(x.md, { { e.data, size_t(e.size) } }, d.data());
  digest(x.md, { { x.pcr.data(), x.pcr.size() }, { d.data(), d.size() } }, x.pcr.data());
}

void describe(void *ctx, Measured_boot::Event const &e)
{
  static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(e.description) + " ("
                                                          + std::to_string(e.size) + " bytes)");
}

} // namespace

std::vector<std::string> const &pcr_banks()
{
  static std::vector<std::string> const banks = { "sha256", "sha1", "sha384", "sha512" };
  return banks;
}

std::string predicted_pcr(Image_view const &v, Bytes const &image, std::string const &bank)
{
  bool known = false;
  for (std::string const &b : pcr_banks())
    known = known || b == bank;
  // The name must be in the bank list before the library is asked, because OpenSSL knows further
  // digests, such as md5, that are no bank here.
  EVP_MD const *const md = known ? EVP_get_digestbyname(bank.c_str()) : nullptr;
  if (!md)
    throw Tool_error("unknown PCR bank '" + bank + "' (want sha256, sha1, sha384 or sha512)");
  // The register is as long as the bank's digest, 32 zero bytes for sha256; extend takes its
  // length from here.
  Extend x{ md, std::vector<unsigned char>(size_t(EVP_MD_get_size(md)), 0) };
  Measured_boot::for_each_measured_event(View_source(v, image), extend, &x);
  static char const hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : x.pcr)
    {
      // The high half of each byte comes first: 0xa5 gives "a5".
      s += hex[c >> 4];
      s += hex[c & 15];
    }
  return s;
}

std::vector<std::string> measured_event_lines(Image_view const &v, Bytes const &image)
{
  std::vector<std::string> lines;
  Measured_boot::for_each_measured_event(View_source(v, image), describe, &lines);
  return lines;
}

} // namespace Image_tool
