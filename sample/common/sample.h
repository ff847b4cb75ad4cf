/* What the three sample programs share: a few string routines of their own
   (they link no C library), little-endian field access, formatted output
   through a line writer, and the call interface between the sample kernel
   and the programs it starts. */
#ifndef SAMPLE_COMMON_SAMPLE_H
#define SAMPLE_COMMON_SAMPLE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* The hand-over records and their constants. */
#include <kernstart/boot_protocol.h>

/* The kernel calls the root pager and the root task as plain functions:
   x0 = address of the node's kernel info page, x1 = a routine that writes
   one line to the kernel's console. A result of 0 means success. */
typedef void (*sample_puts_fn)(const char *line);
typedef long (*sample_entry_fn)(uint64_t kip, sample_puts_fn puts);

void *memset(void *dst, int c, size_t n);
void *memcpy(void *dst, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strncmp(const char *a, const char *b, size_t n);

/* True if word appears in text as a whole blank-separated word. */
int has_word(const char *text, const char *word);
/* Length of the first blank-separated word of text. */
size_t first_word_len(const char *text);

/* Hand-over records are little-endian and may be unaligned: read them a
   byte at a time. */
static inline uint64_t get_le(uint64_t addr, unsigned bytes)
{
  const volatile uint8_t *p = (const volatile uint8_t *)(uintptr_t)addr;
  uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;)
    v = (v << 8) | p[i];
  return v;
}
static inline uint8_t get_u8(uint64_t a) { return (uint8_t)get_le(a, 1); }
static inline uint16_t get_le16(uint64_t a) { return (uint16_t)get_le(a, 2); }
static inline uint32_t get_le32(uint64_t a) { return (uint32_t)get_le(a, 4); }
static inline uint64_t get_le64(uint64_t a) { return get_le(a, 8); }

/* printf-like formatting into buf (always NUL-terminated): %s, %c, %d, %u,
   %x, %lx, %lu, %ld, %p, %%, with an optional width and a 0 flag for
   numbers. Enough for the report lines, nothing more. */
void vformat(char *buf, size_t size, const char *fmt, va_list ap);
void format(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* Formats one line and hands it to puts. */
void say(sample_puts_fn puts, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
