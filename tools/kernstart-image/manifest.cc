/*
 * Turns manifest text into entries of a Manifest. parse_manifest cuts the text at newlines and
 * hands each piece to parse_manifest_line, which strips the comment, splits the rest into words
 * and branches on the first: "loader" and "image" fill their own fields, and a module kind appends
 * a Module_spec. The Manifest carries the state between lines, so a second loader or image line is
 * noticed across calls too. A broken rule throws Tool_error with the line's origin in front.
 */
#include "manifest.h"

#include "boot_image_format.h"
#include "file_io.h"
#include "module_zstd.h"
#include "tool_error.h"

namespace Image_tool {

static bool is_blank(char c)
{
  // '\r' counts as blank, so lines ending in CR LF parse like those ending in LF.
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

static std::string trim(std::string const &s)
{
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b]))
    ++b;
  while (e > b && is_blank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// Cuts the line at a "#" that starts a word.
static std::string strip_comment(std::string const &line)
{
  // This runs before the words are split, so it cuts command lines too: "-- a#b #c" keeps "a#b"
  // and loses "#c".
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || is_blank(line[i - 1])))
      return line.substr(0, i);
  return line;
}

struct Word
{
  std::string text;
  size_t end; // position after the word in the line
};

static std::vector<Word> split_words(std::string const &line)
{
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size())
    {
      while (i < line.size() && is_blank(line[i]))
        ++i;
      size_t b = i;
      while (i < line.size() && !is_blank(line[i]))
        ++i;
      // Trailing blanks leave i == b at the end of the line; no empty word is added for them.
      if (i > b)
        words.push_back({ line.substr(b, i - b), i });
    }
  return words;
}

// The FILE word starting at begin: a backslash right before a blank or a
// tab keeps that character in the name instead of ending the word (any
// other backslash is part of the name). end receives the position after it.
static std::string file_word(std::string const &line, size_t begin, size_t &end)
{
  std::string name;
  size_t i = begin;
  while (i < line.size() && !is_blank(line[i]))
    {
      // Skipping the backslash lets the next line append the blank without the loop testing it. A
      // backslash that ends the line has nothing to escape and stays in the name.
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t'))
        ++i;
      name += line[i++];
    }
  end = i;
  return name;
}

char const *kind_name(unsigned kind)
{
  char const *name = Boot_image::kind_name(kind);
  return name ? name : "unknown";
}

static bool kind_of(std::string const &word, unsigned &kind)
{
  for (unsigned k :
       { Boot_image::Kernel, Boot_image::Pager0, Boot_image::Roottask, Boot_image::Other })
    if (word == kind_name(k))
      {
        kind = k;
        return true;
      }
  return false;
}

void parse_manifest_line(std::string const &raw, std::string const &base_dir,
                         std::string const &origin, Manifest &manifest)
{
  // fail always throws, so the code after a check can rely on what was checked.
  auto fail = [&](std::string const &msg) { throw Tool_error(origin + ": " + msg); };
  std::string line = strip_comment(raw);
  std::vector<Word> words = split_words(line);
  if (words.empty())
    return;

  std::string const &kind_word = words[0].text;
  if (kind_word == "loader")
    {
      if (manifest.has_loader)
        fail("a second \"loader\" line; the loader has one command line");
      // Taken from the line, not joined from the words, so the spacing inside the command line
      // survives.
      std::string cmdline = trim(line.substr(words[0].end));
      if (cmdline.find('\0') != std::string::npos)
        fail("the loader command line contains a NUL byte");
      manifest.has_loader = true;
      manifest.loader_cmdline = cmdline;
      manifest.loader_origin = origin;
      return;
    }

  if (kind_word == "image")
    {
      if (manifest.has_image)
        fail("a second \"image\" line");
      manifest.has_image = true;
      for (size_t i = 1; i < words.size(); ++i)
        {
          std::string const &w = words[i].text;
          size_t eq = w.find('=');
          std::string key = w.substr(0, eq);
          if (eq == std::string::npos || (key != "host" && key != "user" && key != "name"))
            fail("'" + w + "': the image line takes host=, user= and name=");
          for (auto const &a : manifest.image_identity)
            if (a.first == key)
              fail("'" + key + "' given twice");
          // The value starts after the first '=', so "name=a=b" gives "a=b".
          manifest.image_identity.emplace_back(key, w.substr(eq + 1));
        }
      return;
    }

  Module_spec m;
  m.origin = origin;
  if (!kind_of(kind_word, m.kind))
    fail("unknown kind '" + kind_word
         + "' (expected loader, image, kernel, pager0, roottask or module)");
  if (words.size() < 2 || words[1].text == "--")
    fail("no file given for the " + kind_word);
  size_t file_end;
  std::string const file = file_word(line, words[1].end - words[1].text.size(), file_end);
  // The words behind the file, which may have held escaped blanks.
  std::vector<Word> rest = split_words(line.substr(file_end));
  words.resize(2);
  // The ends count from file_end here; adding it makes them positions in the whole line again,
  // which the "--" case below cuts at.
  for (Word &w : rest)
    words.push_back({ w.text, w.end + file_end });
  if (file.find('\0') != std::string::npos)
    fail("the file name contains a NUL byte");
  m.file = (file[0] == '/' || base_dir.empty()) ? file : base_dir + "/" + file;
  m.name = base_name(file);

  // Kept apart from the text, since a "--" with nothing behind it asks for an empty command line,
  // not the default.
  bool has_cmdline = false;
  for (size_t i = 2; i < words.size(); ++i)
    {
      std::string const &w = words[i].text;
      if (w == "--")
        {
          m.cmdline = trim(line.substr(words[i].end));
          has_cmdline = true;
          break;
        }
      size_t eq = w.find('=');
      if (eq == std::string::npos || eq == 0)
        fail("'" + w + "' is not KEY=VALUE (a command line follows \"--\")");
      std::string key = w.substr(0, eq), value = w.substr(eq + 1);
      if (key == "name")
        m.name = value;
      else if (key == "compress")
        {
          if (m.kind != Boot_image::Other)
            fail("compress= is for modules of kind module: the loader reads a " + kind_word
                 + " in place, before it unpacks anything");
          try
            {
              m.compress_level = zstd_level(value);
            }
          catch (Tool_error const &e)
            {
              // Thrown again through fail to put the origin in front.
              fail(e.what());
            }
        }
      else
        {
          if (key == "nodes" && !nodes_value_valid(value))
            fail("malformed \"nodes\" value '" + value
                 + "' (expected N or A-B items separated by ':')");
          m.attrs.emplace_back(key, value);
        }
    }
  if (m.name.find('\0') != std::string::npos)
    fail("the module name contains a NUL byte");
  // Done after the loop, so that a name= anywhere before "--" also sets the default.
  if (!has_cmdline)
    m.cmdline = m.name;
  if (m.cmdline.find('\0') != std::string::npos)
    fail("the command line contains a NUL byte");
  // Appended last: a line that fails adds no module.
  manifest.modules.push_back(m);
}

void parse_manifest(std::string const &text, std::string const &base_dir,
                    std::string const &file_name, Manifest &manifest)
{
  size_t start = 0;
  unsigned number = 1;
  while (start < text.size())
    {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      parse_manifest_line(text.substr(start, end - start), base_dir,
                          file_name + ":" + std::to_string(number), manifest);
      // When no newline was left, this passes the size and ends the loop. A newline at the very
      // end starts no further line.
      start = end + 1;
      ++number;
    }
}

} // namespace Image_tool
