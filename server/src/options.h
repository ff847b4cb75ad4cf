// Lookup and number conversion of command-line options.
#pragma once

#include "types.h"

// The loader's own command-line options, as start-up looks them up: each
// is recognised where it begins a word, whatever follows its text.
namespace Loader_option {
constexpr char NOSERIAL[] = "-noserial";
constexpr char WAIT[] = "-wait";
constexpr char MAXMEM[] = "-maxmem=";
constexpr char MEM[] = "-mem=";
constexpr char MODADDR[] = "-modaddr"; // then one separator and the address
constexpr char PRESETMEM[] = "-presetmem=";
constexpr char CHECKDIGESTS[] = "-checkdigests";
} // namespace Loader_option

// All of them, for tools that check a command line before the boot.
extern char const *const loader_option_table[7];

// The first occurrence of opt in cmdline that begins a word (at the start
// or after white space); null if none. What follows opt is not examined.
char const *find_option(char const *cmdline, char const *opt);

// Like find_option, but the text right behind opt; null if none.
template <size_t N> char const *find_option_value(char const *cmdline, char const (&opt)[N])
{
  char const *s = find_option(cmdline, opt);
  return s ? s + (N - 1) : nullptr;
}

// Like the C library's unsigned conversion with the given base (0: automatic);
// an overflow yields all ones. end receives the first unconverted character.
uint64_t parse_number(char const *s, char const **end, int base = 0);

// A number with automatic base and an optional suffix K/k, M or G.
uint64_t parse_size(char const *s, char const **end);
