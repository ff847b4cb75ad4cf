// kernstart-image: builds boot images from the loader and a manifest, and
// shows, checks, takes apart and signs what a boot image carries.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_runs.h"
#include "build_info.h"
#include "elf_symbols.h"
#include "file_io.h"
#include "image_builder.h"
#include "image_checks.h"
#include "image_identity.h"
#include "image_reader.h"
#include "image_signer.h"
#include "image_verify.h"
#include "inspect_format.h"
#include "loader_elf_match.h"
#include "manifest.h"
#include "module_list.h"
#include "module_zstd.h"
#include "output_path_check.h"
#include "output_target.h"
#include "pcr_prediction.h"
#include "pe_header_check.h"
#include "pe_image.h"
#include "tool_error.h"

using namespace Image_tool;

namespace {

char const DESCRIPTION[] = "kernstart-image: builds a boot image from the loader and a manifest, "
                           "and shows, checks, takes apart and signs boot images.";

char const BUILD_HELP[] = R"(
Appends the modules to the loader image LOADER (kernstart.efi as linked, its
Image_info block not yet filled in; or the raw binary kernstart.bin of the
plain start, taken as such when it has no MZ header) and writes the boot
image OUT ("-": standard output). OUT appears complete or not at all; an
interrupted build leaves any previous OUT as it was.

Manifest lines, in image order:
  KIND FILE [KEY=VALUE]... [-- COMMAND LINE]
  loader COMMAND LINE
  image [host=HOST] [user=USER] [name=NAME]
KIND is kernel, pager0, roottask or module; FILE is relative to the
manifest's folder, a blank in it written as "\ ". name=NAME sets the
module's name (default: the file's base name); every other KEY=VALUE goes
into the module's attributes ("nodes", "reloc"; other keys draw a warning;
so does a "reloc" value such as "no" or "0": any value that is not empty
moves the program). The command line is the rest
of the line after a "--" word (default: the module's name). The loader line
gives the loader's command line (default "kernstart"; --check-digests
appends "-checkdigests" to it; a word that is none of the loader's options
draws a warning); the image line the
descriptive host, user and name attributes. A "#" at the start of a word
begins a comment.

Refused, naming the manifest line or the loader (exit status 1, nothing
written), unless --unchecked: no kernel for node 0; two kernels, root
pagers or root tasks for one node; a program that is not a 64-bit
little-endian AArch64 ELF executable or whose program headers or segments
lie outside the file; a program whose loadable segments overlap, wrap past
the end of the address space or hold more file bytes than memory, or
whose entry point lies in none of them; a kernel without a kernel info
page segment whose loaded segments do not carry the page's magic at a
4 KiB boundary either (the loader's fallback); a kernel whose kernel info
page for node 0 is not found, lies outside its loaded segments, has a
version word other than Tovaro's or a memory descriptor array without
slots, inside its first 760 bytes or reaching outside its segment; a
kernel whose options page is not found, lies outside its loaded segments,
lacks its magic or is not of version 4; programs whose link ranges
overlap where the loader can move neither; more than 127 modules (the
module information record has 128 entries, and the generic UEFI platform
adds its memory map, the Pi 5 on the plain start its device tree); a
LOADER whose header the firmware refuses (no MZ before its PE header, no
PE signature, not AArch64, not PE32+) or whose entry point lies outside
.text or holds a zero instruction. Always refused: an OUT that is an
input; an ELF file that is not the one LOADER was made from (its .text
and .data must be LOADER's bytes at their addresses less ImageBase).

Then, unless --unchecked, the loader itself runs on each board of --board
(repeated or comma-separated; default every board of the loader's kind:
rpi3, rpi4 and uefi for a UEFI image, rpi3, rpi4 and rpi5 for a plain one),
each modelled as its firmware leaves it (see kernstart-sim --help): when
the loader would stop on one, or its firmware would not start the image,
nothing is written and the board and the message are named.

The image attributes record the date (SOURCE_DATE_EPOCH if set, else now),
the host, the user and OUT's base name. With SOURCE_DATE_EPOCH set, host,
user and name are "unknown" unless the manifest's image line gives them, so
the same manifest and inputs give the same bytes on any machine.
)";

char const INSPECT_HELP[] = R"(
Prints the Image_info fields, the image attributes, the loader command line
and each module's index, kind, name, command line, size, position, digest
check (a damaged module's digest shows as MISMATCH) and attributes, and the
Secure Boot signatures with each signing certificate's subject and issuer;
--json prints the same as JSON (with "schema_version").
)";

char const PCR_HELP[] = R"(
Prints, as hex, the value that PCR 11 holds once the loader has measured
this image under UEFI firmware with a TPM (from a PCR at zero, nothing
else extending it): the loader's command line, then every module's name,
command line and data, each an EV_IPL event, replayed by the loader's own
event code. inspect --json gives it for every bank.
)";

char const VERIFY_HELP[] = R"(
Checks everything the firmware and the loader rely on: the PE header as
build checks the loader's and SizeOfImage over every section, the
Image_info block, the module area (behind the loader's own part, up to the
image's end, holding the module information and every module's data), the
module header and records, every offset, the attribute blocks, the
programs, the kernel's hand-over and the module count as build checks
them, that nothing the loader reserves in place overlaps, and every
digest. With --cert, also the Secure Boot signature (sbverify) and that it
covers the module area.

Then it runs the loader itself on each board of --board (repeated or
comma-separated; default every board of the image's kind: rpi3, rpi4 and
uefi for a UEFI image, rpi3, rpi4 and rpi5 for a plain one), each modelled
as its firmware leaves it (see kernstart-sim --help), and prints for each
either the boot (the kernel's entry, what each node's KIP and options page
and entries are, where every module ends up) or why it does not boot: the
loader's exact stop message, the firmware's refusal, or a fault.

Exit status 0 only when all holds and the image boots on every board
checked; otherwise 1, with one line per problem.
)";

char const LIST_HELP[] = R"(
Prints a line per module: index, kind, name, size in bytes and nodes.
)";

char const EXTRACT_HELP[] = R"(
Writes the data of one module, exactly the bytes that went into the image,
to FILE ("-": standard output); of a module stored compressed, the
decompressed data. MODULE is its index or its name.
)";

char const SIGN_HELP[] = R"(
Signs the boot image IMAGE for UEFI Secure Boot with Debian's sbsign
(sbsigntool), KEY being the PEM private key and CERT the PEM certificate of
a key enrolled in the board's firmware (db). The signature covers the whole
boot image, loader and modules: the tool first checks that the module area
lies inside the image's last section. OUT ("-": standard output) defaults
to IMAGE (signed in place); an interrupted sign leaves it as it was. An
encrypted KEY makes sbsign ask for its pass phrase.
)";

struct Build_settings
{
  std::string loader, loader_elf, manifest_file, out;
  std::vector<std::string> module_lines, boards;
  bool unchecked = false;
  bool check_digests = false;
};

// The boards given (names, possibly comma-separated), or the image's own.
std::vector<std::string> boards_to_run(std::vector<std::string> const &given,
                                       Sim::Image_bytes const &image)
{
  std::vector<std::string> boards;
  for (auto const &g : given)
    for (size_t b = 0, e; b <= g.size(); b = e + 1)
      {
        e = g.find(',', b);
        if (e == std::string::npos)
          e = g.size();
        std::string const name = g.substr(b, e - b);
        if (!valid_board(name))
          throw Tool_error("unknown board '" + name + "' (want rpi3, rpi4, rpi5 or uefi)");
        boards.push_back(name);
      }
  return boards.empty() ? default_boards(image) : boards;
}

std::string version_text() { return std::string("kernstart-image ") + KERNSTART_BUILD_INFO; }

Manifest read_manifest(Build_settings const &s)
{
  Manifest manifest;
  if (!s.manifest_file.empty())
    {
      Bytes text = read_file(s.manifest_file);
      parse_manifest(std::string(text.begin(), text.end()), dir_name(s.manifest_file),
                     s.manifest_file, manifest);
    }
  for (auto const &line : s.module_lines)
    parse_manifest_line(line, "", "--module '" + line + "'", manifest);
  return manifest;
}

// OUT must be none of the files the build reads.
void check_output_apart(Build_settings const &s, Manifest const &manifest)
{
  std::vector<std::pair<std::string, std::string>> inputs = { { s.loader, "the loader" } };
  if (!s.loader_elf.empty())
    inputs.emplace_back(s.loader_elf, "the loader's ELF file");
  if (!s.manifest_file.empty())
    inputs.emplace_back(s.manifest_file, "the manifest");
  for (auto const &m : manifest.modules)
    inputs.emplace_back(m.file, "the module of " + m.origin);
  if (!is_stdout(s.out))
    check_output_not_input(s.out, inputs);
}

// The firmware's view of the loader and the manifest's checks, with their
// warnings printed; false (the problems printed) when the image must not be
// built.
bool build_checks_pass(Build_settings const &s, Manifest const &manifest, Bytes const &loader)
{
  // The firmware's view of the loader first: headers it cannot read leave
  // nothing to build on, --unchecked or not.
  std::vector<std::string> const header = check_firmware_header(loader, s.loader, false);
  bool plain_start = false;
  try
    {
      plain_start = Pe_image(loader, s.loader).raw();
    }
  catch (Tool_error const &)
    {
      if (header.empty())
        throw;
      for (auto const &p : header)
        std::fprintf(stderr, "kernstart-image: %s\n", p.c_str());
      return false;
    }
  Check_report report = check_manifest(manifest, plain_start,
                                       s.manifest_file.empty() ? "the manifest" : s.manifest_file);
  report.problems.insert(report.problems.begin(), header.begin(), header.end());
  for (auto const &w : report.warnings)
    std::fprintf(stderr, "kernstart-image: warning: %s\n", w.c_str());
  if (s.unchecked || report.problems.empty())
    return true;
  for (auto const &p : report.problems)
    std::fprintf(stderr, "kernstart-image: %s\n", p.c_str());
  std::fprintf(stderr,
               "kernstart-image: %s not written (--unchecked builds such an image all the "
               "same, for tests of the loader's stops)\n",
               s.out.c_str());
  return false;
}

// The end of the loader's own code and data: its symbol in the loader's
// ELF file when given, else what the loader image says.
void find_loader_end(Build_settings const &s, Build_input &in)
{
  if (s.loader_elf.empty())
    {
      in.own_end_what = s.loader;
      return;
    }
  in.has_own_end = true;
  Bytes elf = read_file(s.loader_elf);
  // Image positions count from the image base: 0 for the UEFI loader,
  // the load address for the plain one.
  uint64_t base = 0;
  try
    {
      base = elf_symbol_value(elf, IMAGE_BASE_SYMBOL, s.loader_elf);
    }
  catch (Tool_error const &)
    {}
  check_loader_elf(elf, s.loader_elf, base, in.loader, s.loader);
  in.own_end = elf_symbol_value(elf, OWN_END_SYMBOL, s.loader_elf) - base;
  in.own_end_what = s.loader_elf;
}

// Boots the written image on the boards before it replaces OUT.
void check_boots(Build_settings const &s, std::string const &path)
{
  // Mapped, not read: the runs map its pages where their firmware puts the
  // image.
  Sim::Image_file file;
  if (file.open(path.c_str(), UINT64_MAX) != Sim::Image_file::Opened)
    throw Tool_error(path + ": cannot read the written image back");
  Sim::Image_bytes const image = file.bytes();
  std::vector<std::string> failed;
  for (Board_run const &r : run_on_boards(image, boards_to_run(s.boards, image)))
    if (!boots(r))
      failed.push_back(describe(r)[0]);
  if (failed.empty())
    return;
  for (auto const &f : failed)
    std::fprintf(stderr, "kernstart-image: %s\n", f.c_str());
  throw Tool_error(s.out
                   + " not written: it would not boot there (--board names the "
                     "boards to check; --unchecked builds such an image all the same, for "
                     "tests of the loader's stops)");
}

int run_build(Build_settings const &s)
{
  Manifest const manifest = read_manifest(s);
  check_output_apart(s, manifest);

  Build_input in;
  in.loader = read_file(s.loader);
  in.loader_what = s.loader;
  if (!build_checks_pass(s, manifest, in.loader))
    return 1;

  find_loader_end(s, in);
  if (manifest.has_loader)
    in.loader_cmdline = manifest.loader_cmdline;
  if (s.check_digests)
    in.loader_cmdline += " -checkdigests";
  if (!s.unchecked)
    {
      boards_to_run(s.boards, {}); // a wrong name before anything is read
      in.check_written = [&s](std::string const &path) { check_boots(s, path); };
    }
  in.modules = load_modules(manifest);
  in.image_attrs = descriptive_attributes(manifest, s.out);
  if (is_stdout(s.out))
    produce_to_stdout([&](std::string const &path) { write_image(in, path); });
  else
    write_image(in, s.out);
  return 0;
}

int run_inspect(std::string const &image, bool json)
{
  Bytes const bytes = read_file(image);
  Image_view v = read_image(bytes, image);
  v.signers = pe_signers(bytes);
  std::string text = json ? format_json(v, &bytes) : format_text(v);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_pcr(std::string const &image, std::string const &bank, bool events)
{
  Bytes const bytes = read_file(image);
  Image_view const v = read_image(bytes, image);
  if (v.raw)
    throw Tool_error(image + ": a plain-start image: the plain start measures nothing");
  std::string const value = predicted_pcr(v, bytes, bank);
  if (events)
    for (std::string const &line : measured_event_lines(v, bytes))
      std::printf("%s\n", line.c_str());
  std::printf("%s\n", value.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_verify(std::string const &image, std::string const &cert,
               std::vector<std::string> const &given_boards)
{
  Bytes bytes = read_file(image);
  std::vector<std::string> const boards = boards_to_run(given_boards, bytes);
  std::vector<std::string> problems = verify_image(bytes, image);
  if (!cert.empty())
    {
      std::vector<std::string> sig = verify_signature(bytes, image, cert);
      problems.insert(problems.end(), sig.begin(), sig.end());
    }
  for (auto const &p : problems)
    std::printf("%s\n", p.c_str());
  bool all_boot = runnable(bytes);
  for (Board_run const &r : all_boot ? run_on_boards(bytes, boards) : std::vector<Board_run>())
    {
      all_boot &= boots(r);
      for (auto const &line : describe(r))
        std::printf("%s: %s\n", image.c_str(), line.c_str());
    }
  if (problems.empty() && all_boot)
    std::printf("%s: all checks hold%s, and it boots on every board checked\n", image.c_str(),
                cert.empty() ? "" : ", the signature included");
  return std::fflush(stdout) == 0 && problems.empty() && all_boot ? 0 : 1;
}

int run_list(std::string const &image)
{
  std::string text = format_list(read_image(read_file(image), image));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_extract(std::string const &image, std::string const &which, std::string const &out)
{
  Bytes bytes = read_file(image);
  Image_view v = read_image(bytes, image);
  Module_view const &m = select_module(v, which, image);
  Bytes data;
  if (m.compressed)
    {
      // The module's data is what the kernel receives.
      if (!m.unpack_error.empty())
        throw Tool_error(image + ": module " + std::to_string(m.index) + " \"" + m.name
                         + "\": the compressed form does not unpack: " + m.unpack_error);
      data.reserve(m.uncompressed_size);
      unpack_module(&bytes[m.file_offset], m.size, m.uncompressed_size,
                    [&](uint8_t const *p, size_t n) { data.insert(data.end(), p, p + n); });
    }
  else
    data.assign(bytes.begin() + int64_t(m.file_offset),
                bytes.begin() + int64_t(m.file_offset + m.size));
  if (!is_stdout(out))
    check_output_not_input(out, { { image, "the image" } });
  write_output(out, data);
  return 0;
}

[[noreturn]] void usage_error(CLI::App const &app, std::string const &msg)
{
  std::string help = app.get_parent() ? "kernstart-image " + app.get_name() + " --help"
                                      : "kernstart-image --help";
  std::fprintf(stderr, "kernstart-image: %s\n(see %s)\n", msg.c_str(), help.c_str());
  std::exit(2);
}

// The commands, what each was given, and which one was chosen.
struct Commands
{
  Build_settings build;
  std::string image, cert, key, out, which;
  bool json = false;
  std::vector<std::string> verify_boards;
  std::string bank = "sha256";
  bool pcr_events = false;
  CLI::App *build_cmd = nullptr, *inspect = nullptr, *verify = nullptr, *pcr = nullptr,
           *list = nullptr, *extract = nullptr, *sign = nullptr;
};

void declare_build(CLI::App &app, Commands &c)
{
  c.build_cmd = app.add_subcommand("build", "Build a boot image");
  c.build_cmd
      ->add_option("--loader", c.build.loader, "the loader image (kernstart.efi or kernstart.bin)")
      ->type_name("LOADER")
      ->required();
  c.build_cmd
      ->add_option("--loader-elf", c.build.loader_elf,
                   "the ELF file LOADER was made from (kernstart.so, kernstart-plain.elf): the "
                   "end of the loader's own code and data is its symbol _kernstart_end")
      ->type_name("ELF");
  c.build_cmd
      ->add_option("--manifest", c.build.manifest_file, "the manifest: modules, one line each")
      ->type_name("FILE");
  c.build_cmd
      ->add_option("--module", c.build.module_lines,
                   "one more manifest line, its file relative to the current folder")
      ->type_name("LINE");
  c.build_cmd
      ->add_option("--board", c.build.boards,
                   "a board to check the image on: rpi3, rpi4, rpi5, uefi (may be repeated or "
                   "comma-separated; default: every board of the loader's kind)")
      ->type_name("BOARD");
  c.build_cmd->add_flag("--unchecked", c.build.unchecked,
                        "build even an image the loader would stop on (for tests of its stops)");
  c.build_cmd->add_flag("--check-digests", c.build.check_digests,
                        "add -checkdigests to the loader's command line: the loader checks every "
                        "module's MD5 digest while it packs the modules");
  c.build_cmd->add_option("-o", c.build.out, "the boot image to write (\"-\": standard output)")
      ->type_name("OUT")
      ->required();
  c.build_cmd->footer(BUILD_HELP);
}

// The commands that take an existing image.
void declare_image_commands(CLI::App &app, Commands &c)
{
  c.inspect = app.add_subcommand("inspect", "Show what a boot image carries");
  c.inspect->add_flag("--json", c.json, "print JSON");
  c.inspect->add_option("IMAGE", c.image, "the boot image")->type_name("")->required();
  c.inspect->footer(INSPECT_HELP);

  c.verify = app.add_subcommand("verify", "Check a boot image");
  c.verify->add_option("--cert", c.cert, "also check the signature against this PEM certificate")
      ->type_name("FILE");
  c.verify
      ->add_option("--board", c.verify_boards,
                   "a board to run the loader on: rpi3, rpi4, rpi5, uefi (may be repeated or "
                   "comma-separated; default: every board of the image's kind)")
      ->type_name("BOARD");
  c.verify->add_option("IMAGE", c.image, "the boot image")->type_name("")->required();
  c.verify->footer(VERIFY_HELP);

  c.pcr = app.add_subcommand("pcr", "Predict the TPM PCR the loader measures into");
  c.pcr->add_option("--bank", c.bank, "the PCR bank: sha256 (default), sha1, sha384, sha512")
      ->type_name("BANK");
  c.pcr->add_flag("--events", c.pcr_events, "list the events first, one a line");
  c.pcr->add_option("IMAGE", c.image, "the boot image")->type_name("")->required();
  c.pcr->footer(PCR_HELP);

  c.list = app.add_subcommand("list", "List the modules of a boot image");
  c.list->add_option("IMAGE", c.image, "the boot image")->type_name("")->required();
  c.list->footer(LIST_HELP);

  c.extract = app.add_subcommand("extract", "Write one module's data to a file");
  c.extract->add_option("IMAGE", c.image, "the boot image")->type_name("")->required();
  c.extract->add_option("MODULE", c.which, "the module's index or name")->type_name("")->required();
  c.extract->add_option("-o", c.out, "the file to write (\"-\": standard output)")
      ->type_name("FILE")
      ->required();
  c.extract->footer(EXTRACT_HELP);

  c.sign = app.add_subcommand("sign", "Sign a boot image for UEFI Secure Boot");
  c.sign->add_option("--key", c.key, "the PEM private key")->type_name("KEY")->required();
  c.sign->add_option("--cert", c.cert, "the PEM certificate")->type_name("CERT")->required();
  c.sign->add_option("-o", c.out, "the signed image (default: IMAGE; \"-\": standard output)")
      ->type_name("OUT");
  c.sign->add_option("IMAGE", c.image, "the boot image")->type_name("")->required();
  c.sign->footer(SIGN_HELP);
}

// Parses the command line; a usage error or --help ends the program.
void parse_command_line(CLI::App &app, int argc, char **argv)
{
  if (argc > 1 && argv[1][0] != '-')
    try
      {
        app.get_subcommand(argv[1]);
      }
    catch (CLI::OptionNotFound const &)
      {
        usage_error(app, std::string("unknown command '") + argv[1] + "'");
      }
  try
    {
      app.parse(argc, argv);
    }
  catch (CLI::Success const &e)
    {
      std::exit(app.exit(e));
    }
  catch (CLI::ParseError const &e)
    {
      CLI::App const *failed = &app;
      for (CLI::App const *sub : app.get_subcommands())
        failed = sub;
      usage_error(*failed, e.what());
    }
}

int run_command(Commands const &c)
{
  try
    {
      if (*c.build_cmd)
        {
          if (c.build.manifest_file.empty() && c.build.module_lines.empty())
            usage_error(*c.build_cmd, "build needs --manifest or --module");
          return run_build(c.build);
        }
      if (*c.inspect)
        return run_inspect(c.image, c.json);
      if (*c.pcr)
        return run_pcr(c.image, c.bank, c.pcr_events);
      if (*c.verify)
        return run_verify(c.image, c.cert, c.verify_boards);
      if (*c.list)
        return run_list(c.image);
      if (*c.extract)
        return run_extract(c.image, c.which, c.out);
      if (*c.sign)
        {
          sign_image(c.image, c.key, c.cert, c.out.empty() ? c.image : c.out);
          return 0;
        }
    }
  catch (std::exception const &e)
    {
      std::fprintf(stderr, "kernstart-image: %s\n", e.what());
      return 1;
    }
  return 2;
}

} // namespace

int main(int argc, char **argv)
{
  CLI::App app(DESCRIPTION, "kernstart-image");
  app.set_version_flag("--version", version_text(), "Print the version and exit");
  app.require_subcommand(1);
  app.fallthrough(false);
  Commands c;
  declare_build(app, c);
  declare_image_commands(app, c);
  parse_command_line(app, argc, argv);
  return run_command(c);
}
