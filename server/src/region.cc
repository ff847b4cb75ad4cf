/*
 * Keeps address ranges with inclusive ends in fixed arrays, one list for RAM and one for what is
 * occupied, and finds free space by searching the first for room that the second leaves. On the
 * way in, add_limited trims a range to the list's limits and store puts it in its place, merging
 * neighbours when the array is full. init_memory_lists has to run before the lists are used, since
 * it gives them their storage.
 */
#include "region.h"

#include <stdio.h>
#include <string.h>

#include "console.h"
#include "format/region_name.h"

Region_list ram_list;
Region_list regions_list;
Memory_manager mem_manager;

namespace {
Region ram_storage[RAM_LIST_CAPACITY];
Region regions_storage[REGIONS_LIST_CAPACITY];
}

// Only the RAM list is handed a size limit here, and an area filter set earlier is dropped.
void init_memory_lists(uint64_t ram_size_limit)
{
  regions_list.init(regions_storage, REGIONS_LIST_CAPACITY, "regions");
  ram_list.init(ram_storage, RAM_LIST_CAPACITY, "RAM", ram_size_limit);
  mem_manager.ram = &ram_list;
  mem_manager.regions = &regions_list;
  mem_manager.area_filter = nullptr;
}

char const *Region::type_label(Type t)
{
  static char const *const labels[8] = {
    "Gap   ", "Kern  ", "Pager0", "Boot  ", "Root  ", "Arch  ", "Ram   ", "Info  ",
  };
  return labels[t & 7];
}

void Region::print_range() const
{
  printf("  [%9llx, %9llx] {%9llx}", (unsigned long long)_begin, (unsigned long long)_end,
         (unsigned long long)size());
}

void Region::print() const
{
  printf("  ");
  print_range();
  printf(" %s ", type_label(type()));
  if (_name)
    {
      size_t len;
      char const *const s = region_shown_name(_name, &len);
      printf("%.*s", int(len), s);
    }
  printf("\n");
}

// Trims r to the address limit first and then to what the size limit still allows, so bytes above
// the address limit do not use up the size limit. A range with nothing left is dropped with a
// message.
void Region_list::add_limited(Region r, bool may_overlap, bool keep_one_byte)
{
  uint64_t const A = _address_limit;
  uint64_t const S = _size_limit;
  uint64_t const C = _combined_size;

  if (r.begin() == 0 && r.end() == 0)
    {
      printf("  WARNING: trying to add invalid region to %s list.\n", _name);
      return;
    }
  if (r.begin() >= A)
    {
      printf("  Dropping '%s' region ", _name);
      r.print_range();
      printf(" due to %lld MB address limit\n", (long long)(A >> 20));
      return;
    }
  if (r.end() >= A)
    {
      printf("  Limiting '%s' region ", _name);
      r.print_range();
      r.end(A - 1);
      printf(" to ");
      r.print_range();
      printf(" due to %lld MB address limit\n", (long long)(A >> 20));
    }
  if (C >= S)
    {
      printf("  Dropping '%s' region ", _name);
      r.print_range();
      printf(" due to %lld MB size limit\n", (long long)(S >> 20));
      return;
    }
  if (C + r.size() > S)
    {
      printf("  Limiting '%s' region ", _name);
      r.print_range();
      // At least one byte remains, as C < S here. With S = 0x1000000 and C = 0xc00000, a region
      // from 0x2000000 keeps 0x400000 bytes and ends at 0x23fffff.
      r.end(r.begin() + (S - C) - 1);
      printf(" to ");
      r.print_range();
      printf(" due to %lld MB size limit\n", (long long)(S >> 20));
    }
  store(r, may_overlap, keep_one_byte);
}

void Region_list::store(Region const &r, bool may_overlap, bool keep_one_byte)
{
  // With inclusive ends, equal bounds mean one byte; such a region is silently left out unless the
  // caller asks to keep it.
  if (r.begin() == r.end() && !keep_one_byte)
    return;

  if (_end == _max)
    {
      // Merging may free entries, so the list counts as full only if this frees none.
      optimize();
      if (_end == _max)
        {
          printf("  Region list '%s' is full: %u entries\n", _name, count());
          panic("Kernstart: %s: Region overflow\n", "add_nolimitcheck");
        }
    }

  Region *pos = _end;
  // A region that begins above the last entry's end is simply appended. Otherwise the last entry
  // ends at or above r's begin, which is why the scan below needs no bound of its own.
  if (_end != _reg && r.begin() <= (_end - 1)->end())
    {
      for (pos = _reg; pos->end() < r.begin(); ++pos)
        ;
      // In an ordered list without overlaps, testing this one entry is enough: those before it end
      // below r, and those after it begin higher still.
      if (!may_overlap && r.end() >= pos->begin())
        {
          printf("  New region for list %s:\t", _name);
          r.print();
          printf("  overlaps with:         \t");
          pos->print();
          dump();
          panic("region overlap");
        }
      memmove(pos + 1, pos, (_end - pos) * sizeof(Region));
    }
  *pos = r;
  ++_end;
  _combined_size += r.size();
}

Region *Region_list::find(Region const &r)
{
  for (Region *c = _reg; c < _end; ++c)
    if (c->overlaps(r))
      return c;
  return nullptr;
}

Region *Region_list::find_containing(Region const &r)
{
  for (Region *c = _reg; c < _end; ++c)
    if (c->contains(r))
      return c;
  return nullptr;
}

// Closes the gap, so the returned pointer now refers to the entry that followed, or equals _end if
// the last one went. Pointers to later entries are off by one afterwards.
Region *Region_list::remove(Region *r)
{
  memmove(r, r + 1, (_end - r - 1) * sizeof(Region));
  --_end;
  return r;
}

// Cuts r out of the first entry that contains it whole. A range that no single entry covers, such
// as one spanning two neighbours, changes nothing and yields false.
bool Region_list::sub(Region const &r)
{
  Region *e = find_containing(r);
  if (!e)
    return false;

  if (e->begin() == r.begin() && e->end() == r.end())
    remove(e);
  else if (e->begin() == r.begin())
    e->begin(r.end() + 1);
  else if (e->end() == r.end())
    e->end(r.begin() - 1);
  else
    {
      // Copied before e is shortened, as the upper part needs the old end. Cutting [0x3000,
      // 0x3fff] from [0x1000, 0x8fff] leaves [0x1000, 0x2fff] in place and adds [0x4000, 0x8fff].
      Region t = *e;
      t.begin(r.end() + 1);
      e->end(r.begin() - 1);
      // The upper part is what the entry held: a one-byte rest stays.
      add_exact(t);
    }
  return true;
}

namespace {
// b's first byte lies in the page that follows a's last byte or lower.
bool page_near(Region const &a, Region const &b)
{
  // An a that ends at 0x1fff rounds up to 0x2000, so b may begin as high as 0x2fff.
  return align_down(b.begin(), 0x1000) <= align_up(a.end(), 0x1000);
}
} // namespace

// Merges neighbours of the same kind in place. A gap between them within the page tolerance is
// absorbed, so the result can cover bytes that neither entry held. Each merge removes an entry, so
// stepping back cannot loop forever.
void Region_list::optimize()
{
  Region *c = _reg;
  while (c < _end && c + 1 < _end)
    {
      Region *n = c + 1;
      // An entry added with an allowed overlap may begin below its
      // predecessor or lie inside it: the merged entry is the union, and
      // only entries that are close from both sides merge.
      if (n->same_kind(*c) && page_near(*c, *n) && page_near(*n, *c))
        {
          if (n->begin() < c->begin())
            c->begin(n->begin());
          if (n->end() > c->end())
            c->end(n->end());
          remove(n);
          // Grown downwards, c may now reach an entry before it: an entry
          // added with an allowed overlap need not follow the lower ones.
          if (c > _reg)
            --c;
        }
      else
        c = n;
    }
}

// Returns the lowest aligned start at which size bytes fit inside search without touching an
// entry, or 0 if there is none.
uint64_t Region_list::find_free(Region const &search, uint64_t size, unsigned align_exp) const
{
  kassert(size > 0);
  uint64_t const a = uint64_t(1) << align_exp;
  uint64_t s = align_up(search.begin(), a);
  if (s < search.begin())
    return 0;
  for (;;)
    {
      uint64_t last = s + size - 1;
      // The first test catches a candidate whose end wraps past the top of the address space.
      if (last < s || last > search.end())
        return 0;
      Region const probe(s, last);
      Region const *f = nullptr;
      for (Region const *c = _reg; c < _end; ++c)
        if (c->overlaps(probe))
          {
            f = c;
            break;
          }
      if (!f)
        return s;
      // Jumps past the obstacle instead of trying each step: one that ends at 0x52ff moves a 4 KiB
      // aligned candidate to 0x6000. An obstacle reaching the last address wraps next to 0, and
      // nothing can follow it.
      uint64_t next = f->end() + 1;
      if (next == 0)
        return 0;
      uint64_t aligned = align_up(next, a);
      if (aligned < next)
        return 0;
      s = aligned;
    }
}

void Region_list::dump() const
{
  // Ascending by begin, entries of equal begin in list order: each step
  // takes the least (begin, position) above the one printed last, so every
  // entry is printed exactly once even where begins repeat.
  printf("Regions of list '%s'\n", _name);
  Region const *prev = nullptr;
  for (unsigned i = 0; i < count(); ++i)
    {
      Region const *best = nullptr;
      for (Region const *c = _reg; c < _end; ++c)
        {
          if (prev && (c->begin() < prev->begin() || (c->begin() == prev->begin() && c <= prev)))
            continue;
          // The strict comparison keeps the earlier of two entries with equal begin.
          if (!best || c->begin() < best->begin())
            best = c;
        }
      if (!best)
        break;
      best->print();
      prev = best;
    }
}

// Takes the first fit in list order, with each RAM entry clipped to lower and upper; 0 means that
// nothing fits.
uint64_t Memory_manager::find_free_ram(uint64_t size, uint64_t lower, uint64_t upper,
                                       unsigned align_exp, uint32_t node) const
{
  // Starting at 8 or above keeps address 0, the failure value, from coming up as a result.
  uint64_t lo = lower > 8 ? lower : 8;
  for (Region const *r = ram->begin(); r < ram->end(); ++r)
    {
      if (lo >= r->end() || upper <= r->begin())
        continue;
      // The raised bound carries over to the following entries, which relies on the RAM list being
      // in ascending order.
      if (lo < r->begin())
        lo = r->begin();
      Region area(lo, upper < r->end() ? upper : r->end(), "ram for modules");
      if (area_filter && !area_filter(area, node))
        continue;
      if (uint64_t a = regions->find_free(area, size, align_exp))
        return a;
    }
  return 0;
}

void dump_ram(bool with_total)
{
  uint64_t total = 0;
  for (Region const &r : ram_list)
    {
      printf("  RAM: %016llx - %016llx: %lldkB\n", (unsigned long long)r.begin(),
             (unsigned long long)r.end(), (long long)(r.size() >> 10));
      // Summed in bytes, so the rounding down in each printed line does not add up in the total.
      total += r.size();
    }
  if (with_total)
    printf("  Total RAM: %lldMB\n", (long long)(total >> 20));
}
