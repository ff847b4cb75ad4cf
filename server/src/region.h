// Physical memory as regions: the RAM list says where RAM is, the regions
// list what is taken. Region ends are inclusive, so a region is never empty.
#pragma once

#include "kassert.h"
#include "types.h"

class Region
{
public:
  enum Type : uint8_t
  {
    Gap = 0,
    Kern = 1,
    Pager0 = 2,
    Boot = 3,
    Root = 4,
    Arch = 5,
    Ram = 6,
    Info = 7
  };

  // Sub-types with a meaning of their own; the others are what the code
  // that adds a region gives it.
  // Root: boot modules or module information for the root task.
  static constexpr short ROOT_MODULES = 7;
  // Boot: memory the ELF loader may load a program over.
  static constexpr short BOOT_LOAD_OVER = 5;

  Region() = default;
  Region(uint64_t _begin, uint64_t _end, char const *name = nullptr, Type type = Gap,
         short sub_type = 0, bool eager = false)
      : _begin(_begin), _end(_end), _name(name), _type(type), _sub_type(uint8_t(sub_type)),
        _eager(eager)
  {
    kassert(_begin <= _end);
  }

  static Region start_size(uint64_t begin, uint64_t size, char const *name = nullptr,
                           Type type = Gap, short sub_type = 0, bool eager = false)
  {
    kassert(size > 0);
    return Region(begin, begin + size - 1, name, type, sub_type, eager);
  }

  uint64_t begin() const { return _begin; }
  uint64_t end() const { return _end; }
  uint64_t size() const { return _end - _begin + 1; }
  char const *name() const { return _name; }
  Type type() const { return Type(_type); }
  uint8_t sub_type() const { return _sub_type; }
  bool eager() const { return _eager; }

  void begin(uint64_t b)
  {
    _begin = b;
    kassert(_begin <= _end);
  }
  void end(uint64_t e)
  {
    _end = e;
    kassert(_begin <= _end);
  }
  void name(char const *n) { _name = n; }
  void type(Type t) { _type = t; }
  void sub_type(short s) { _sub_type = uint8_t(s); }

  bool overlaps(Region const &o) const { return _begin <= o._end && o._begin <= _end; }
  bool contains(Region const &o) const { return _begin <= o._begin && _end >= o._end; }

  // Same kind of memory: may be merged when close enough.
  bool same_kind(Region const &o) const
  {
    return _type == o._type && _sub_type == o._sub_type && _name == o._name && _eager == o._eager;
  }

  void print_range() const;
  void print() const;

  static char const *type_label(Type t);

private:
  uint64_t _begin = 0;
  uint64_t _end = 0;
  char const *_name = nullptr;
  uint8_t _type = Gap;
  uint8_t _sub_type = 0;
  bool _eager = false;
};

class Region_list
{
public:
  void init(Region *storage, unsigned capacity, char const *name, uint64_t size_limit = ALL_ONES,
            uint64_t address_limit = ALL_ONES)
  {
    _reg = storage;
    _end = storage;
    _max = storage + capacity;
    _name = name;
    _size_limit = size_limit;
    _address_limit = address_limit;
    _combined_size = 0;
  }

  // Limit checks, then add_nolimitcheck. A region of one byte is left out.
  void add(Region r, bool may_overlap = false) { add_limited(r, may_overlap, false); }
  // Like add, but a region of one byte is stored too: for memory of which
  // every byte counts (module data, program segments).
  void add_exact(Region r, bool may_overlap = false) { add_limited(r, may_overlap, true); }
  void add_nolimitcheck(Region const &r, bool may_overlap = false) { store(r, may_overlap, false); }
  Region *find(Region const &r);
  Region *find_containing(Region const &r);
  Region *remove(Region *r);
  bool sub(Region const &r);
  void optimize();
  uint64_t find_free(Region const &search, uint64_t size, unsigned align_exp) const;
  void dump() const;

  Region *begin() const { return _reg; }
  Region *end() const { return _end; }
  unsigned count() const { return unsigned(_end - _reg); }
  char const *name() const { return _name; }
  uint64_t size_limit() const { return _size_limit; }
  uint64_t address_limit() const { return _address_limit; }
  uint64_t combined_size() const { return _combined_size; }

private:
  void add_limited(Region r, bool may_overlap, bool keep_one_byte);
  void store(Region const &r, bool may_overlap, bool keep_one_byte);

  Region *_end = nullptr;
  Region *_max = nullptr;
  Region *_reg = nullptr;
  char const *_name = nullptr;
  uint64_t _size_limit = ALL_ONES;
  uint64_t _address_limit = ALL_ONES;
  uint64_t _combined_size = 0;
};

struct Memory_manager
{
  Region_list *ram = nullptr;
  Region_list *regions = nullptr;
  bool (*area_filter)(Region const &area, uint32_t node) = nullptr;

  // The lowest address of a free, aligned block of size bytes inside one RAM
  // region and within [lower, upper]; 0 if there is none. Not reserved.
  uint64_t find_free_ram(uint64_t size, uint64_t lower = 0, uint64_t upper = ALL_ONES,
                         unsigned align_exp = 0, uint32_t node = 0) const;
};

// The two lists and the manager of the run, set up by start-up.
extern Region_list ram_list;
extern Region_list regions_list;
extern Memory_manager mem_manager;

// Sized for the firmware maps of large servers: up to 1024 descriptors,
// of which at most every other one starts a RAM island of its own, and
// each may be reserved, plus the loader's own regions (up to 256 modules).
static constexpr unsigned RAM_LIST_CAPACITY = 512;
static constexpr unsigned REGIONS_LIST_CAPACITY = 1536;

// Sets both lists up empty (RAM list with the given size limit).
void init_memory_lists(uint64_t ram_size_limit = ALL_ONES);

// The RAM list as the loader reports it: one line per RAM region;
// with_total adds the sum in MiB.
void dump_ram(bool with_total);
