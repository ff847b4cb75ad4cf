/*
 * Turns the RAM list, the regions list and the module marks into one SVG picture on a stdio
 * stream. Map::write drives it: lay_out cuts the address space at the begins and ends of all
 * entries into rows with pixel positions, assign_lanes puts overlapping regions into columns, and
 * the drawing methods print from those two results. Boxes find their vertical position through
 * y_of, which knows row boundaries alone. SVG paints later elements over earlier ones, so the
 * order of the drawing calls matters. Names from the lists and modules pass through xml before
 * they are printed.
 */
#include "memory_map_svg.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/region_name.h"

namespace {

// The width a line of text takes in the map's monospace font: DejaVu Sans
// Mono advances 1233/2048 em per character (bytes after the first of a
// UTF-8 character do not count), rounded up.
int text_width(std::string const &text, int font_size)
{
  int chars = 0;
  for (unsigned char c : text)
    chars += (c & 0xc0) != 0x80;
  // Adding 2047 makes the division round up: 3 characters at size 12 give 44388 / 2048 = 21.67, so
  // 22 pixels.
  return (chars * font_size * 1233 + 2047) / 2048;
}

// Used both to measure the title in write and to print it in header, so the picture's width fits
// the text that is drawn. A null subject drops the " of ..." part.
std::string title_text(char const *subject)
{
  return std::string("Physical memory") + (subject ? " of " : "") + (subject ? subject : "")
         + ": RAM list and regions list";
}

// Geometry, in pixels.
constexpr int AXIS_RIGHT = 112; // address labels end here
constexpr int BAND_X = 120;     // the RAM band
constexpr int BAND_W = 96;
constexpr int LANES_X = 232; // the first column of region boxes
constexpr int LANE_W = 540;
constexpr int LANE_GAP = 10;
constexpr int ROW_MIN = 18; // a row of at most 4 KiB
constexpr int ROW_STEP = 5; // more per doubling of the size above 4 KiB
constexpr int ROW_MAX = 72;
constexpr int BREAK_H = 40;
constexpr int TOP = 190;            // where the map begins
constexpr unsigned LINE_CHARS = 80; // what fits into a box on one line

// How one region type looks: the fill of its boxes and the words beside its label in the legend.
// The type code is the index into styles, so the table's order must follow the codes.
struct Type_style
{
  char const *colour;
  char const *meaning;
};

// By region type code (Gap, Kern, Pager0, Boot, Root, Arch, Ram, Info).
Type_style const styles[8] = {
  { "#d0d0d0", "no kind" },
  { "#e4572e", "kernel program" },
  { "#f3a712", "root pager program" },
  { "#a8c686", "loader's own; free for the kernel" },
  { "#6fa8dc", "root task's: program, modules, info" },
  { "#9e7bb5", "reserved by firmware or architecture" },
  { "#dfeedd", "RAM" },
  { "#f2d0a4", "firmware information" },
};

std::string hex(uint64_t v)
{
  // "0x", sixteen digits and the terminator take 19 bytes, so any 64-bit value fits.
  char b[24];
  snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
  return b;
}

// An axis label: at least eight digits, so that labels line up.
std::string axis_hex(uint64_t v)
{
  char b[24];
  snprintf(b, sizeof b, "0x%08llx", (unsigned long long)v);
  return b;
}

// Divides by 1024 until the value is below 1024 or the last unit is reached. Whole results print
// without a decimal: 2048 gives "2 KiB", 1536 gives "1.5 KiB". The largest 64-bit sizes end as "16
// EiB", so index 6 is enough.
std::string human_size(uint64_t s)
{
  static char const *const units[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB" };
  unsigned u = 0;
  double v = double(s);
  while (v >= 1024 && u < 6)
    {
      v /= 1024;
      ++u;
    }
  char b[32];
  if (u == 0 || v == floor(v))
    snprintf(b, sizeof b, "%.0f %s", v, units[u]);
  else
    snprintf(b, sizeof b, "%.1f %s", v, units[u]);
  return b;
}

// The name as the regions dump prints it.
std::string shown_name(char const *name)
{
  if (!name)
    return "";
  // The name comes back as a pointer with a length, so exactly len bytes are copied instead of
  // reading up to a terminator.
  size_t len;
  char const *const s = region_shown_name(name, &len);
  return std::string(s, len);
}

// Labels go into data-type attributes and running text, where trailing padding would get in the
// way.
std::string trimmed_label(Region::Type t)
{
  std::string l = Region::type_label(t);
  while (!l.empty() && l.back() == ' ')
    l.pop_back();
  return l;
}

// The length of the UTF-8 sequence at s[i] that encodes a character XML
// allows (none of the surrogates, U+FFFE, U+FFFF, nor overlong forms), or 0.
size_t xml_character(std::string const &s, size_t i)
{
  unsigned char const c = (unsigned char)s[i];
  size_t n;
  // Only the second byte has a range that depends on the first. After e0 and f0 the raised lower
  // limit shuts out overlong forms; after ed the lowered upper limit shuts out the surrogates
  // U+D800 to U+DFFF; after f4 it shuts out values above U+10FFFF. First bytes 80 to c1 and f5 to
  // ff match no branch and give 0.
  unsigned char lo = 0x80, hi = 0xbf; // the second byte's range
  if (c < 0x80)
    return 1;
  if (c >= 0xc2 && c <= 0xdf)
    n = 2;
  else if (c >= 0xe0 && c <= 0xef)
    {
      n = 3;
      lo = c == 0xe0 ? 0xa0 : 0x80;
      hi = c == 0xed ? 0x9f : 0xbf;
    }
  else if (c >= 0xf0 && c <= 0xf4)
    {
      n = 4;
      lo = c == 0xf0 ? 0x90 : 0x80;
      hi = c == 0xf4 ? 0x8f : 0xbf;
    }
  else
    return 0;
  // A sequence cut off by the end of the string is refused here, before the loop reads its
  // following bytes.
  if (s.size() - i < n)
    return 0;
  for (size_t k = 1; k < n; ++k)
    {
      unsigned char const b = (unsigned char)s[i + k];
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf))
        return 0;
    }
  // ef bf be and ef bf bf encode U+FFFE and U+FFFF: well-formed UTF-8, but not XML characters.
  if (c == 0xef && (unsigned char)s[i + 1] == 0xbf && (unsigned char)s[i + 2] >= 0xbe)
    return 0;
  return n;
}

// Text for XML: markup characters escaped; control bytes, which XML does
// not allow, as '?'; bytes that are not UTF-8 of an allowed character (names
// come from the image as they are) as U+FFFD.
std::string xml(std::string const &s)
{
  std::string o;
  for (size_t i = 0; i < s.size();)
    {
      char const c = s[i];
      size_t const n = xml_character(s, i);
      if (n == 0)
        {
          // Only one byte is skipped, so the scan picks up again at the next good character. For
          // e2 82 41 both e2 and 82 become U+FFFD, and the 'A' survives.
          o += "\xef\xbf\xbd";
          ++i;
          continue;
        }
      switch (c)
        {
        case '&':
          o += "&amp;";
          break;
        case '<':
          o += "&lt;";
          break;
        case '>':
          o += "&gt;";
          break;
        case '"':
          o += "&quot;";
          break;
        default:
          // xml_character accepts every byte below 0x80, so control bytes are caught here. Tab and
          // newline become '?' as well, which keeps a name on one line.
          if ((unsigned char)c < 0x20)
            o += '?';
          else
            o.append(s, i, n);
        }
      i += n;
    }
  return o;
}

// One past the end, kept inside 64 bits: a region that reaches the top of
// the address space loses its last byte in the picture.
uint64_t after(Region const &r) { return r.end() == ~uint64_t(0) ? r.end() : r.end() + 1; }

enum Row_kind
{
  Covered,  // some region of the regions list lies here
  Free_ram, // RAM that no region covers
  No_ram,   // neither
};

// A slice of the address space between two neighbouring boundaries, drawn h pixels high from y
// downwards. No list entry or module begins or ends inside it, so one kind holds for the whole
// slice.
struct Row
{
  uint64_t begin, end; // end exclusive
  Row_kind kind;
  bool is_break;
  int y, h;
};

// Logarithmic, so that small and large ranges fit in one picture. Up to 4 KiB (log2 is 12) gives
// 18 pixels, 64 KiB gives 18 + 4 * 5 = 38, and 8 MiB would give 73 and is held at 72. The size
// must not be 0; lay_out's distinct boundaries ensure that.
int row_height(uint64_t size)
{
  double const l = log2(double(size));
  int h = ROW_MIN + (l > 12 ? int(lround((l - 12) * ROW_STEP)) : 0);
  return h < ROW_MAX ? h : ROW_MAX;
}

// One drawing of one set of lists. It keeps references, so the lists and the modules must outlive
// it. lay_out and assign_lanes append to the vectors without clearing them, so write is meant to
// run once per object.
class Map
{
public:
  Map(FILE *f, Region_list const &ram, Region_list const &regions,
      std::vector<Module_mark> const &modules)
      : _f(f), _ram(ram), _regions(regions), _modules(modules)
  {}

  void write(char const *caption, char const *subject);

private:
  void lay_out();
  void assign_lanes();
  int y_of(uint64_t a) const;
  void header(char const *caption, char const *subject, int width);
  void rows(int width);
  void ram_band();
  void breaks(int width);
  void region_boxes();
  void module_marks(int width);

  FILE *_f;
  Region_list const &_ram;
  Region_list const &_regions;
  std::vector<Module_mark> const &_modules;
  // Ascending and without holes: each row begins where the one before it ends.
  std::vector<Row> _rows;
  std::vector<unsigned> _lane; // per region, in list order
  unsigned _lanes = 1;
  // The y just below the last row, and thus the position of the highest boundary.
  int _bottom = TOP;
};

// Collects the begin and exclusive end of each entry, sorts them, drops duplicates and makes a row
// of each neighbouring pair. RAM 0 to 0xffff with a region 0x4000 to 0x4fff gives the boundaries
// 0, 0x4000, 0x5000 and 0x10000. Those are a free, a covered and a free row; with no break among
// them they are 28, 18 and 35 pixels high, starting at y 190, 218 and 236, and _bottom is 271.
void Map::lay_out()
{
  std::vector<uint64_t> b;
  for (Region const &r : _ram)
    b.push_back(r.begin()), b.push_back(after(r));
  for (Region const &r : _regions)
    b.push_back(r.begin()), b.push_back(after(r));
  for (Module_mark const &m : _modules)
    b.push_back(m.begin), b.push_back(m.end);
  std::sort(b.begin(), b.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());

  int y = TOP;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    {
      Row row;
      row.begin = b[i];
      row.end = b[i + 1];
      // Region ends are inclusive, row ends exclusive, hence the - 1.
      Region const probe(row.begin, row.end - 1);
      row.kind = No_ram;
      for (Region const &r : _ram)
        if (r.contains(probe))
          row.kind = Free_ram;
      // Runs after the RAM loop so that Covered wins over Free_ram where a region lies in RAM.
      for (Region const &r : _regions)
        if (r.overlaps(probe))
          row.kind = Covered;
      // A covered row is never shortened to a break, however large it is, because breaks paints
      // over its row and the boxes need the space.
      row.is_break = row.kind != Covered && row.end - row.begin > BREAK_SIZE;
      row.y = y;
      row.h = row.is_break ? BREAK_H : row_height(row.end - row.begin);
      y += row.h;
      _rows.push_back(row);
    }
  _bottom = y;
}

// Regions that overlap each other (allowed for program segments) go side
// by side: each takes the first column where it overlaps nothing.
void Map::assign_lanes()
{
  std::vector<uint64_t> lane_end; // the last address taken in each column
  for (Region const &r : _regions)
    {
      unsigned l = 0;
      // Ends are inclusive, so an end equal to the next begin counts as an overlap. A column is
      // reused only above its last end, so boxes in one column never overlap, whatever the list
      // order; entries out of address order can only cost extra columns.
      while (l < lane_end.size() && lane_end[l] >= r.begin())
        ++l;
      if (l == lane_end.size())
        lane_end.push_back(r.end());
      else
        lane_end[l] = r.end();
      _lane.push_back(l);
    }
  _lanes = lane_end.empty() ? 1 : unsigned(lane_end.size());
}

// Exact match only: the address must be a boundary that lay_out collected. The highest boundary
// begins no row and so falls through to _bottom; any other unknown address would end up there too.
int Map::y_of(uint64_t a) const
{
  for (Row const &r : _rows)
    if (r.begin == a)
      return r.y;
  return _bottom;
}

void Map::header(char const *caption, char const *subject, int width)
{
  // The white background comes first, or it would cover the drawing. Its height must match the one
  // write gives the svg element.
  fprintf(_f, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", width,
          _bottom + 40);
  fprintf(_f,
          "<text class=\"title\" x=\"16\" y=\"26\" font-size=\"17\" font-weight=\"bold\">"
          "%s</text>\n",
          xml(title_text(subject)).c_str());
  if (caption)
    fprintf(_f, "<text class=\"caption\" x=\"16\" y=\"46\" font-size=\"12\">%s</text>\n",
            xml(caption).c_str());
  uint64_t total = 0;
  for (Region const &r : _ram)
    total += r.size();
  fprintf(_f,
          "<text x=\"16\" y=\"64\" font-size=\"12\">list '%s': %u entries, %s of RAM; list "
          "'%s': %u entries. Addresses grow downwards; not to scale.</text>\n",
          xml(_ram.name() ? _ram.name() : "").c_str(), _ram.count(), human_size(total).c_str(),
          xml(_regions.name() ? _regions.name() : "").c_str(), _regions.count());

  fprintf(_f, "<g class=\"legend\">\n");
  for (unsigned t = 0; t < 8; ++t)
    {
      // Two columns of four entries: type 5 lands at x = 16 + 380 = 396 and y = 80 + 20 = 100.
      int const x = 16 + int(t / 4) * 380;
      int const y = 80 + int(t % 4) * 20;
      std::string const label = trimmed_label(Region::Type(t));
      fprintf(_f,
              "<g class=\"legend-entry\" data-type=\"%s\"><rect x=\"%d\" y=\"%d\" width=\"24\" "
              "height=\"14\" fill=\"%s\" stroke=\"#555555\"/><text x=\"%d\" y=\"%d\" "
              "font-size=\"12\"><tspan font-weight=\"bold\">%s</tspan> %s</text></g>\n",
              label.c_str(), x, y, styles[t].colour, x + 32, y + 11, label.c_str(),
              xml(styles[t].meaning).c_str());
    }
  fprintf(_f, "</g>\n");
  fprintf(_f,
          "<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"end\">address</text>\n"
          "<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"middle\">RAM list</text>\n"
          "<text x=\"%d\" y=\"%d\" font-size=\"11\">regions list</text>\n",
          AXIS_RIGHT, TOP - 8, BAND_X + BAND_W / 2, TOP - 8, LANES_X, TOP - 8);
}

void Map::rows(int width)
{
  // The gap after the last column does not count: two columns give 2 * 550 - 10 = 1090 pixels.
  int const lanes_w = int(_lanes) * (LANE_W + LANE_GAP) - LANE_GAP;
  for (size_t i = 0; i < _rows.size(); ++i)
    {
      Row const &r = _rows[i];
      uint64_t const size = r.end - r.begin;
      // Breaks come later, over the band.
      if (r.kind != Covered && !r.is_break)
        fprintf(_f,
                "<g class=\"%s\" data-begin=\"%s\" data-end=\"%s\"><rect x=\"%d\" y=\"%d\" "
                "width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#bbbbbb\" "
                "stroke-dasharray=\"4 3\"/><text x=\"%d\" y=\"%d\" font-size=\"11\" "
                "fill=\"#777777\" font-style=\"italic\" dominant-baseline=\"middle\">%s "
                "%s</text></g>\n",
                r.kind == Free_ram ? "free" : "no-ram", hex(r.begin).c_str(),
                hex(r.end - 1).c_str(), LANES_X, r.y + 1, lanes_w, r.h - 2, LANES_X + 8,
                r.y + r.h / 2, r.kind == Free_ram ? "free RAM," : "no RAM,",
                human_size(size).c_str());

      // Each row labels only its begin, since its end is the next row's begin. The last end gets
      // its label after the loop.
      fprintf(_f,
              "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#cccccc\" "
              "stroke-width=\"0.6\"/>\n<text class=\"address\" x=\"%d\" y=\"%d\" "
              "font-size=\"10\" text-anchor=\"end\" dominant-baseline=\"middle\">%s</text>\n",
              AXIS_RIGHT + 2, r.y, width - 12, r.y, AXIS_RIGHT, r.y, axis_hex(r.begin).c_str());
    }
  if (!_rows.empty())
    fprintf(_f,
            "<text class=\"address\" x=\"%d\" y=\"%d\" font-size=\"10\" text-anchor=\"end\" "
            "dominant-baseline=\"middle\">%s</text>\n",
            AXIS_RIGHT, _bottom, axis_hex(_rows.back().end).c_str());
  else
    fprintf(_f, "<text x=\"%d\" y=\"%d\" font-size=\"12\">Both lists are empty.</text>\n", LANES_X,
            TOP + 14);
}

void Map::breaks(int width)
{
  for (Row const &r : _rows)
    {
      if (!r.is_break)
        continue;
      uint64_t const size = r.end - r.begin;
      // A torn strip: zigzag edges across band and boxes, the size inside;
      // the band keeps its label.
      int const x0 = BAND_X - 4, x1 = width - 12;
      fprintf(_f,
              "<g class=\"break\" data-begin=\"%s\" data-end=\"%s\" data-size=\"%s\">\n"
              "<title>%s bytes not drawn</title>\n"
              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f4f4f4\"/>\n",
              hex(r.begin).c_str(), hex(r.end - 1).c_str(), hex(size).c_str(), hex(size).c_str(),
              LANES_X - 4, r.y + 6, x1 - LANES_X + 4, r.h - 12);
      for (int edge : { r.y + 6, r.y + r.h - 6 })
        {
          fprintf(_f, "<polyline fill=\"none\" stroke=\"#777777\" points=\"");
          // The x step is 8 pixels, and the points lie 4 above and 4 below the edge in turn, which
          // makes the zigzag.
          for (int x = x0, k = 0; x <= x1; x += 8, ++k)
            fprintf(_f, "%d,%d ", x, edge + (k & 1 ? 4 : -4));
          fprintf(_f, "\"/>\n");
        }
      fprintf(_f,
              "<text x=\"%d\" y=\"%d\" font-size=\"12\" font-style=\"italic\" "
              "dominant-baseline=\"middle\">&#8942; %s (%s) of %s skipped</text>\n</g>\n",
              LANES_X + 8, r.y + r.h / 2, human_size(size).c_str(), hex(size).c_str(),
              r.kind == Free_ram ? "free RAM" : "address space without RAM");
    }
}

void Map::ram_band()
{
  for (Region const &r : _ram)
    {
      // lay_out collected the same begin and after(r) values, so both lookups hit a boundary.
      int const y0 = y_of(r.begin()), y1 = y_of(after(r));
      std::string const name = shown_name(r.name());
      fprintf(_f,
              "<g class=\"ram\" data-name=\"%s\" data-begin=\"%s\" data-end=\"%s\">\n"
              "<title>%s [%s, %s] %s</title>\n"
              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\" "
              "stroke=\"#4d7a46\"/>\n",
              xml(name).c_str(), hex(r.begin()).c_str(), hex(r.end()).c_str(), xml(name).c_str(),
              hex(r.begin()).c_str(), hex(r.end()).c_str(), human_size(r.size()).c_str(), BAND_X,
              y0, BAND_W, y1 - y0, styles[Region::Ram].colour);
      int const mid = (y0 + y1) / 2;
      // From 34 pixels up, the name and the size get a line each, 7 pixels above and below the
      // middle; a lower box joins them in one line.
      bool const two = y1 - y0 >= 34;
      fprintf(_f,
              "<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"middle\" "
              "dominant-baseline=\"middle\">%s</text>\n",
              BAND_X + BAND_W / 2, two ? mid - 7 : mid,
              xml(two ? name : name + " " + human_size(r.size())).c_str());
      if (two)
        fprintf(_f,
                "<text x=\"%d\" y=\"%d\" font-size=\"11\" text-anchor=\"middle\" "
                "dominant-baseline=\"middle\">%s</text>\n",
                BAND_X + BAND_W / 2, mid + 7, human_size(r.size()).c_str());
      fprintf(_f, "</g>\n");
    }
}

void Map::region_boxes()
{
  unsigned i = 0;
  for (Region const &r : _regions)
    {
      // _lane was filled in list order, so the counter must advance once per region, in step with
      // this loop.
      unsigned const lane = _lane[i++];
      int const x = LANES_X + int(lane) * (LANE_W + LANE_GAP);
      int const y0 = y_of(r.begin()), y1 = y_of(after(r));
      std::string const name = shown_name(r.name());
      std::string const label = trimmed_label(r.type());
      std::string detail
          = label + "  [" + hex(r.begin()) + ", " + hex(r.end()) + "]  " + human_size(r.size());
      // Sub-type 0 is left out of the visible text; the data-sub-type attribute carries it all the
      // same.
      if (r.sub_type())
        detail += "  sub-type " + std::to_string(unsigned(r.sub_type()));
      // The full name stays in data-name and the title even when the visible text below is cut.
      // The mask on the type keeps the index inside the eight styles.
      fprintf(_f,
              "<g class=\"region\" data-name=\"%s\" data-type=\"%s\" data-sub-type=\"%u\" "
              "data-eager=\"%d\" data-begin=\"%s\" data-end=\"%s\">\n"
              "<title>%s: %s</title>\n"
              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"3\" fill=\"%s\" "
              "fill-opacity=\"0.85\" stroke=\"#333333\"/>\n",
              xml(name).c_str(), label.c_str(), unsigned(r.sub_type()), int(r.eager()),
              hex(r.begin()).c_str(), hex(r.end()).c_str(), xml(name).c_str(), xml(detail).c_str(),
              x, y0 + 1, LANE_W, y1 - y0 - 2, styles[r.type() & 7].colour);
      int const mid = (y0 + y1) / 2;
      if (y1 - y0 >= 34)
        fprintf(_f,
                "<text x=\"%d\" y=\"%d\" font-size=\"12\" font-weight=\"bold\" "
                "dominant-baseline=\"middle\">%s</text>\n"
                "<text x=\"%d\" y=\"%d\" font-size=\"11\" dominant-baseline=\"middle\">%s</text>\n",
                x + 8, mid - 7, xml(name).c_str(), x + 8, mid + 8, xml(detail).c_str());
      else
        {
          // One line: a long name gives way to the range.
          std::string shown = name;
          // Sizes are in bytes, so a name with multi-byte characters is cut sooner than its width
          // needs. The 3 stands for the spaces between name and range.
          if (shown.size() + detail.size() + 3 > LINE_CHARS)
            {
              // The 6 covers those spaces and the "...". A 40-byte name with a 50-byte detail has
              // 80 - 50 - 6 = 24 bytes left, and 24 + 3 + 3 + 50 fills the line exactly. The
              // comparison comes first because the unsigned subtraction would wrap for a long
              // detail; 4 bytes of the name are kept then.
              size_t room = LINE_CHARS > detail.size() + 6 ? LINE_CHARS - detail.size() - 6 : 4;
              if (shown.size() > room)
                {
                  // Cut before a character, not inside one.
                  while (room && ((unsigned char)shown[room] & 0xc0) == 0x80)
                    --room;
                  shown = shown.substr(0, room) + "...";
                }
            }
          fprintf(_f,
                  "<text x=\"%d\" y=\"%d\" font-size=\"11\" dominant-baseline=\"middle\">"
                  "<tspan font-weight=\"bold\">%s</tspan>   %s</text>\n",
                  x + 8, mid, xml(shown).c_str(), xml(detail).c_str());
        }
      fprintf(_f, "</g>\n");
    }
}

// Each module as a narrow labelled band at the right edge of the boxes, so
// that the packed block shows which module lies where.
void Map::module_marks(int width)
{
  // Placed from the picture's right edge: a width of 792 puts the band at x = 628.
  int const w = 150, x = width - 10 - w - 4;
  for (Module_mark const &m : _modules)
    {
      int const y0 = y_of(m.begin), y1 = y_of(m.end);
      std::string const detail = m.kind + "  [" + hex(m.begin) + ", " + hex(m.end - 1) + "]  "
                                 + human_size(m.end - m.begin);
      // Module ends are exclusive, so the printed ranges use end - 1 like the inclusive region
      // ranges. The band is inset by 2 pixels at top and bottom but stays at least 2 high, because
      // SVG does not allow a negative height.
      fprintf(_f,
              "<g class=\"module\" data-name=\"%s\" data-kind=\"%s\" data-begin=\"%s\" "
              "data-end=\"%s\">\n<title>%s: %s</title>\n"
              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#ffffff\" "
              "fill-opacity=\"0.7\" stroke=\"#1f4e79\"/>\n"
              "<text x=\"%d\" y=\"%d\" font-size=\"10\" dominant-baseline=\"middle\">%s</text>\n"
              "</g>\n",
              xml(m.name).c_str(), xml(m.kind).c_str(), hex(m.begin).c_str(),
              hex(m.end - 1).c_str(), xml(m.name).c_str(), xml(detail).c_str(), x, y0 + 2, w,
              y1 - y0 - 4 > 2 ? y1 - y0 - 4 : 2, x + 4, (y0 + y1) / 2,
              xml(m.name + " (" + m.kind + ")").c_str());
    }
}

// The layout has to come first: the width needs _lanes, the height needs _bottom, and the box
// methods need _rows and _lane. ram_band must precede breaks, whose strips and zigzags cut across
// the band, and module_marks comes last so that its bands lie on top of the region boxes.
void Map::write(char const *caption, char const *subject)
{
  lay_out();
  assign_lanes();
  // Wide enough for the drawing, and for the title and the caption with
  // their margins: a long image name must not cut them off.
  int width = LANES_X + int(_lanes) * (LANE_W + LANE_GAP) + 10;
  width = std::max(width, 32 + text_width(title_text(subject), 17));
  if (caption)
    width = std::max(width, 32 + text_width(caption, 12));
  int const height = _bottom + 40;
  fprintf(_f,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
          "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans Mono, monospace\">\n",
          width, height, width, height);
  header(caption, subject, width);
  rows(width);
  ram_band();
  breaks(width);
  region_boxes();
  module_marks(width);
  fprintf(_f, "</svg>\n");
}

} // namespace

// The Map lives only for this statement, so the references it keeps stay valid. The stream remains
// open and belongs to the caller. A null caption is left out of the picture.
void write_memory_map_svg(FILE *f, Region_list const &ram, Region_list const &regions,
                          char const *caption, char const *subject,
                          std::vector<Module_mark> const &modules)
{
  Map(f, ram, regions, modules).write(caption, subject);
}
