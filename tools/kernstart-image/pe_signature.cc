/*
 * Lists who signed a PE image by following its headers to the certificate table and giving each
 * PKCS#7 entry to OpenSSL. Each file offset is checked against the image size before it is used,
 * and headers that do not fit give an empty list. Only names are read; no signature is verified
 * here.
 */
#include "pe_signature.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "bytes.h"
#include "format/pe_format.h"

namespace Image_tool {

namespace {
using Pe::DIR_CERTIFICATE_TABLE;
using Pe::OPT_DIRECTORIES;
constexpr uint16_t WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2;

std::string name_text(X509_NAME const *name)
{
  BIO *bio = BIO_new(BIO_s_mem());
  if (!bio)
    return "?";
  // Without ESC_MSB, bytes above 127 in a name are printed as they are, not as hex escapes.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char *p = nullptr;
  long const n = BIO_get_mem_data(bio, &p);
  // p points into the BIO's own buffer, so the text is copied before BIO_free.
  std::string s(p, size_t(n));
  BIO_free(bio);
  return s;
}

// The certificate that signed the signed data.
Pe_signer signer_of(uint8_t const *der, size_t len)
{
  Pe_signer s{ "(a signature that does not parse)", "" };
  unsigned char const *p = der;
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, long(len));
  if (!p7)
    return s;
  if (PKCS7_type_is_signed(p7))
    if (STACK_OF(X509) *signers = PKCS7_get0_signers(p7, nullptr, 0))
      {
        if (sk_X509_num(signers) > 0)
          {
            X509 *cert = sk_X509_value(signers, 0);
            s = { name_text(X509_get_subject_name(cert)), name_text(X509_get_issuer_name(cert)) };
          }
        // Frees the stack alone: the certificates in it belong to p7.
        sk_X509_free(signers);
      }
  PKCS7_free(p7);
  return s;
}
} // namespace

std::vector<Pe_signer> pe_signers(Bytes const &image)
{
  std::vector<Pe_signer> out;
  uint64_t const size = image.size();
  if (size < Pe::DOS_HEADER_SIZE || image[0] != 'M' || image[1] != 'Z')
    return out;
  uint64_t const pe = get_le32(&image[Pe::DOS_PE_OFFSET]);
  // Testing pe > size first keeps size - pe from wrapping.
  if (pe > size
      || size - pe < Pe::OPTIONAL_HEADER + OPT_DIRECTORIES + 8 * (DIR_CERTIFICATE_TABLE + 1))
    return out;
  uint64_t const opt = pe + Pe::OPTIONAL_HEADER;
  if (get_le16(&image[opt]) != Pe::PE32_PLUS_MAGIC
      || get_le32(&image[opt + Pe::OPT_RVA_COUNT]) <= DIR_CERTIFICATE_TABLE)
    return out;
  uint64_t const dir = opt + OPT_DIRECTORIES + 8 * DIR_CERTIFICATE_TABLE;
  uint64_t pos = get_le32(&image[dir]);
  uint64_t const table_size = get_le32(&image[dir + 4]);
  if (!pos || !table_size || pos > size || table_size > size - pos)
    return out;
  uint64_t const end = pos + table_size;
  // WIN_CERTIFICATE entries: length (header included), revision, type,
  // then the certificate; each entry starts 8-byte aligned.
  while (end - pos >= 8)
    {
      uint64_t const length = get_le32(&image[pos]);
      if (length < 8 || length > end - pos)
        break;
      if (get_le16(&image[pos + 6]) == WIN_CERT_TYPE_PKCS_SIGNED_DATA)
        out.push_back(signer_of(&image[pos + 8], length - 8));
      // Rounds up to the next entry: a length of 1505 advances pos by 1512. Padding may carry pos
      // past end, where end - pos would wrap, hence the test below.
      pos += (length + 7) & ~uint64_t(7);
      if (pos > end)
        break;
    }
  return out;
}

} // namespace Image_tool
