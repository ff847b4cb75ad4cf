/* The few C library routines the sample programs need. Byte loops only:
   they must never access memory unaligned. */
#include "sample.h"

void *memset(void *dst, int c, size_t n)
{
  /* The volatile stores stay single bytes: the compiler may neither widen them nor turn the loop
     into a call to memset itself. */
  volatile uint8_t *d = dst;
  while (n--)
    *d++ = (uint8_t)c;
  return dst;
}

void *memcpy(void *dst, const void *src, size_t n)
{
  volatile uint8_t *d = dst;
  const uint8_t *s = src;
  while (n--)
    *d++ = *s++;
  return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
  const uint8_t *x = a, *y = b;
  for (; n; n--, x++, y++)
    if (*x != *y)
      return *x < *y ? -1 : 1;
  return 0;
}

size_t strlen(const char *s)
{
  size_t n = 0;
  while (s[n])
    n++;
  return n;
}

int strncmp(const char *a, const char *b, size_t n)
{
  for (; n; n--, a++, b++)
    {
      if (*a != *b)
        return (uint8_t)*a < (uint8_t)*b ? -1 : 1;
      /* Both strings end here, being equal so far; going on would read past their ends. */
      if (!*a)
        break;
    }
  return 0;
}

size_t first_word_len(const char *text)
{
  size_t n = 0;
  while (text[n] && text[n] != ' ')
    n++;
  return n;
}

/* Comparing the lengths first makes a match cover the whole word: "-esc" is not found in
   "-escape". */
int has_word(const char *text, const char *word)
{
  size_t wl = strlen(word);
  while (*text)
    {
      while (*text == ' ')
        text++;
      size_t l = first_word_len(text);
      if (l == wl && !strncmp(text, word, wl))
        return 1;
      text += l;
    }
  return 0;
}

/* p is the next free byte, end the buffer's last one, kept for the NUL; put never moves p past
   end, so longer output is cut off. */
struct out
{
  char *p, *end;
};

static void put(struct out *o, char c)
{
  if (o->p < o->end)
    *o->p++ = c;
}

static void put_num(struct out *o, uint64_t v, unsigned base, int neg, unsigned width, char pad)
{
  char digits[24];
  unsigned n = 0;
  /* Digits come out lowest first and are emitted backwards; testing v after the division gives "0"
     for zero. The longest case, 20 decimal digits and a sign, fits. */
  do
    {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    }
  while (v);
  if (neg)
    digits[n++] = '-';
  while (width > n)
    {
      put(o, pad);
      width--;
    }
  while (n)
    put(o, digits[--n]);
}

/* size must be at least 1, as the NUL is written even when nothing else fits. */
void vformat(char *buf, size_t size, const char *fmt, va_list ap)
{
  struct out o = { buf, buf + size - 1 };
  for (; *fmt; fmt++)
    {
      if (*fmt != '%')
        {
          put(&o, *fmt);
          continue;
        }
      fmt++;
      char pad = ' ';
      unsigned width = 0;
      int is_long = 0;
      if (*fmt == '0')
        pad = '0';
      /* The 0 flag is still unread here and counts as a leading digit: "08" gives pad '0' and
         width 8. */
      while (*fmt >= '0' && *fmt <= '9')
        width = width * 10 + (unsigned)(*fmt++ - '0');
      if (*fmt == 'l')
        {
          is_long = 1;
          fmt++;
        }
      switch (*fmt)
        {
        case 's':
          {
            const char *s = va_arg(ap, const char *);
            for (s = s ? s : "(null)"; *s; s++)
              put(&o, *s);
            break;
          }
        case 'c':
          put(&o, (char)va_arg(ap, int));
          break;
        case 'd':
          {
            int64_t v = is_long ? va_arg(ap, long) : va_arg(ap, int);
            /* Converting to unsigned before negating keeps the most negative value defined. */
            put_num(&o, v < 0 ? -(uint64_t)v : (uint64_t)v, 10, v < 0, width, pad);
            break;
          }
        case 'u':
          put_num(&o, is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 10, 0, width,
                  pad);
          break;
        case 'x':
          put_num(&o, is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 16, 0, width,
                  pad);
          break;
        case 'p':
          put(&o, '0');
          put(&o, 'x');
          put_num(&o, (uintptr_t)va_arg(ap, void *), 16, 0, width, pad);
          break;
        case '%':
          put(&o, '%');
          break;
        /* An unknown conversion, or a % that ends fmt, stops the output: its argument's type is
           unknown, and the loop must not step over the NUL. */
        default:
          *o.p = 0;
          return;
        }
    }
  *o.p = 0;
}

void format(char *buf, size_t size, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vformat(buf, size, fmt, ap);
  va_end(ap);
}

/* A line is cut to 255 characters. */
void say(sample_puts_fn puts, const char *fmt, ...)
{
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vformat(line, sizeof line, fmt, ap);
  va_end(ap);
  puts(line);
}
