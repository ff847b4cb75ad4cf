// kernstart-image: builds boot images from the loader and a manifest, and
// shows what a boot image carries.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "elf_symbols.h"
#include "file_io.h"
#include "image_builder.h"
#include "image_checks.h"
#include "image_reader.h"
#include "image_signer.h"
#include "inspect_format.h"
#include "manifest.h"
#include "output_path_check.h"
#include "pe_image.h"
#include "tool_error.h"

using namespace Image_tool;

namespace {

char const USAGE[] = R"(Usage:
  kernstart-image build --loader LOADER [--loader-elf ELF] [--manifest FILE]
                        [--module LINE]... [--unchecked] -o OUT
  kernstart-image inspect [--json] IMAGE
  kernstart-image sign --key KEY --cert CERT [-o OUT] IMAGE
  kernstart-image --help

build: appends the modules to the loader image LOADER (kernstart.efi as
linked, its Image_info block not yet filled in; or the raw binary
kernstart.bin, taken as such when it has no MZ header) and writes the boot
image OUT. OUT appears complete or not at all; the same inputs give the same bytes.

  --manifest FILE  modules, one line each, in image order:
                     KIND FILE [KEY=VALUE]... [-- COMMAND LINE]
                     loader COMMAND LINE
                   KIND is kernel, pager0, roottask or module; FILE is
                   relative to the manifest's folder. name=NAME sets the
                   module's name (default: the file's base name); every other
                   KEY=VALUE goes into the module's attributes ("nodes",
                   "reloc", ...). The command line is the rest of the line
                   after a "--" word (default: the module's name). The loader
                   line gives the loader's command line (default "kernstart").
                   A "#" at the start of a word begins a comment.
  --module LINE    one more manifest line, after those of the manifest; its
                   file is relative to the current folder. May be repeated.
  --loader-elf ELF the ELF file LOADER was made from (kernstart.so): the end of
                   the loader's own code and data is its symbol _kernstart_end
                   (less its symbol ImageBase, if it has one).
                   Without it, that end is where the relocation records at the
                   end of the loader's data begin, or, if there are none to be
                   recognised, the end of the loader's data.
  -o OUT           the boot image to write.
  --unchecked      build even an image the loader would stop on (below).

  build refuses an image that can only fail at boot, naming the manifest
  line: no kernel for node 0; two kernels, root pagers or root tasks for one
  node; a program that is not a 64-bit little-endian AArch64 ELF executable
  or whose program headers or segments lie outside the file; a kernel
  without a kernel info page segment whose loaded segments do not carry the
  page's magic at a 4 KiB boundary either (the loader's fallback); programs
  whose link ranges overlap when the loader can move neither; more than 128
  modules (127 from kernstart.bin: the Pi 5 adds the device tree); an OUT
  that is one of the inputs. Unknown attribute keys draw a warning.

  The image-wide attributes record the date (SOURCE_DATE_EPOCH if set, else
  now), the host and user, and OUT's base name as creation and modification.

inspect: prints the Image_info fields, the image attributes, the loader
command line and each module's index, kind, name, command line, size,
position, digest check and attributes; --json prints the same as JSON.

sign: signs the boot image IMAGE for UEFI Secure Boot with Debian's sbsign
(sbsigntool), KEY being the PEM private key and CERT the PEM certificate of
a key enrolled in the board's firmware (db). The signature covers the whole
boot image, loader and modules: the tool first checks that the module area
lies inside the image's last section. OUT defaults to IMAGE (signed in
place). An encrypted KEY makes sbsign ask for its pass phrase.
)";

[[noreturn]] void usage_error(std::string const &msg)
{
  std::fprintf(stderr, "kernstart-image: %s\n(see kernstart-image --help)\n", msg.c_str());
  std::exit(2);
}

int64_t build_time()
{
  char const *sde = std::getenv("SOURCE_DATE_EPOCH");
  if (!sde)
    return int64_t(std::time(nullptr));
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(sde, &end, 10);
  if (!*sde || *end || errno || v < 0)
    throw Tool_error(std::string("SOURCE_DATE_EPOCH is not a number of seconds: '") + sde + "'");
  return v;
}

std::string host_name()
{
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0)
    return "unknown";
  return buf;
}

std::string user_name()
{
  if (struct passwd *pw = getpwuid(geteuid()))
    return pw->pw_name;
  if (char const *u = std::getenv("USER"))
    return u;
  return "unknown";
}

int run_build(std::vector<std::string> const &args)
{
  std::string loader, loader_elf, manifest_file, out;
  std::vector<std::string> module_lines;
  bool unchecked = false;
  for (size_t i = 0; i < args.size(); ++i)
    {
      std::string const &a = args[i];
      auto value = [&]() -> std::string const & {
        if (i + 1 >= args.size())
          usage_error(a + " needs a value");
        return args[++i];
      };
      if (a == "--loader")
        loader = value();
      else if (a == "--loader-elf")
        loader_elf = value();
      else if (a == "--manifest")
        manifest_file = value();
      else if (a == "--module")
        module_lines.push_back(value());
      else if (a == "-o")
        out = value();
      else if (a == "--unchecked")
        unchecked = true;
      else
        usage_error("build: unknown argument '" + a + "'");
    }
  if (loader.empty() || out.empty())
    usage_error("build needs --loader and -o");
  if (manifest_file.empty() && module_lines.empty())
    usage_error("build needs --manifest or --module");

  Manifest manifest;
  if (!manifest_file.empty())
    {
      Bytes text = read_file(manifest_file);
      parse_manifest(std::string(text.begin(), text.end()), dir_name(manifest_file), manifest_file,
                     manifest);
    }
  for (auto const &line : module_lines)
    parse_manifest_line(line, "", "--module '" + line + "'", manifest);

  std::vector<std::pair<std::string, std::string>> inputs = { { loader, "the loader" } };
  if (!loader_elf.empty())
    inputs.emplace_back(loader_elf, "the loader's ELF file");
  if (!manifest_file.empty())
    inputs.emplace_back(manifest_file, "the manifest");
  for (auto const &m : manifest.modules)
    inputs.emplace_back(m.file, "the module of " + m.origin);
  check_output_not_input(out, inputs);

  Build_input in;
  in.loader = read_file(loader);
  in.loader_what = loader;
  Check_report report = check_manifest(manifest, Pe_image(in.loader, loader).raw(),
                                       manifest_file.empty() ? "the manifest" : manifest_file);
  for (auto const &w : report.warnings)
    std::fprintf(stderr, "kernstart-image: warning: %s\n", w.c_str());
  if (!unchecked && !report.problems.empty())
    {
      for (auto const &p : report.problems)
        std::fprintf(stderr, "kernstart-image: %s\n", p.c_str());
      std::fprintf(stderr,
                   "kernstart-image: %s not written (--unchecked builds such an image "
                   "all the same, for tests of the loader's stops)\n",
                   out.c_str());
      return 1;
    }
  if (!loader_elf.empty())
    {
      in.has_own_end = true;
      Bytes elf = read_file(loader_elf);
      in.own_end = elf_symbol_value(elf, OWN_END_SYMBOL, loader_elf);
      // Image positions count from the image base: 0 for the UEFI loader,
      // the load address for the plain one.
      try
        {
          in.own_end -= elf_symbol_value(elf, IMAGE_BASE_SYMBOL, loader_elf);
        }
      catch (Tool_error const &)
        {}
      in.own_end_what = loader_elf;
    }
  else
    in.own_end_what = loader;
  if (manifest.has_loader)
    in.loader_cmdline = manifest.loader_cmdline;
  in.modules = load_modules(manifest);
  in.image_attrs = image_attributes(build_time(), host_name(), user_name(), base_name(out));
  write_image(in, out);
  return 0;
}

int run_inspect(std::vector<std::string> const &args)
{
  bool json = false;
  std::string image;
  for (auto const &a : args)
    if (a == "--json")
      json = true;
    else if (!a.empty() && a[0] == '-')
      usage_error("inspect: unknown option '" + a + "'");
    else if (image.empty())
      image = a;
    else
      usage_error("inspect takes one image");
  if (image.empty())
    usage_error("inspect needs an image");
  Image_view v = read_image(read_file(image), image);
  std::string text = json ? format_json(v) : format_text(v);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_sign(std::vector<std::string> const &args)
{
  std::string key, cert, out, image;
  for (size_t i = 0; i < args.size(); ++i)
    {
      std::string const &a = args[i];
      auto value = [&]() -> std::string const & {
        if (i + 1 >= args.size())
          usage_error(a + " needs a value");
        return args[++i];
      };
      if (a == "--key")
        key = value();
      else if (a == "--cert")
        cert = value();
      else if (a == "-o")
        out = value();
      else if (!a.empty() && a[0] == '-')
        usage_error("sign: unknown option '" + a + "'");
      else if (image.empty())
        image = a;
      else
        usage_error("sign takes one image");
    }
  if (key.empty() || cert.empty() || image.empty())
    usage_error("sign needs --key, --cert and an image");
  sign_image(image, key, cert, out.empty() ? image : out);
  return 0;
}

} // namespace

int main(int argc, char **argv)
{
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty())
    usage_error("no command given");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
      std::fputs(USAGE, stdout);
      return 0;
    }
  std::string cmd = args[0];
  args.erase(args.begin());
  try
    {
      if (cmd == "build")
        return run_build(args);
      if (cmd == "inspect")
        return run_inspect(args);
      if (cmd == "sign")
        return run_sign(args);
      usage_error("unknown command '" + cmd + "'");
    }
  catch (Tool_error const &e)
    {
      std::fprintf(stderr, "kernstart-image: %s\n", e.what());
      return 1;
    }
  catch (std::exception const &e)
    {
      std::fprintf(stderr, "kernstart-image: %s\n", e.what());
      return 1;
    }
}
