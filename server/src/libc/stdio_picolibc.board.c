/* Standard streams of the board image on picolibc: standard output is
   line-buffered (256 bytes) over the loader's console_write, standard error
   unbuffered; the loader reads keys from the UART, never from stdin. */
#include <stdint.h>
#include <stdio-bufio.h>
#include <stdio.h>

long console_write(int fd, const void *bytes, size_t count);

static ssize_t write_out(int fd, const void *buf, size_t count)
{
  return console_write(fd, buf, count);
}

static ssize_t read_none(int fd, void *buf, size_t count)
{
  (void)fd;
  (void)buf;
  (void)count;
  return 0;
}

static int put_err(char c, FILE *f)
{
  (void)f;
  return console_write(2, &c, 1) == 1 ? (unsigned char)c : EOF;
}

static int get_none(FILE *f)
{
  (void)f;
  return EOF;
}

static char out_buf[256];
static struct __file_bufio out_file = FDEV_SETUP_BUFIO(
    1, out_buf, sizeof(out_buf), read_none, write_out, NULL, NULL, _FDEV_SETUP_WRITE, __BLBF);
static FILE err_file = FDEV_SETUP_STREAM(put_err, NULL, NULL, _FDEV_SETUP_WRITE);
static FILE in_file = FDEV_SETUP_STREAM(NULL, get_none, NULL, _FDEV_SETUP_READ);

FILE *const stdout = &out_file.xfile.cfile.file;
FILE *const stderr = &err_file;
FILE *const stdin = &in_file;

/* Nothing may allocate: the heap is empty. */
char __heap_start[1];
char *const __heap_end = __heap_start;

/* Debian's arm64 libfdt.a is built with the stack protector. */
uintptr_t __stack_chk_guard = 0x5d2f8e41c3a7b69fUL;
void exit_path(int status) __attribute__((noreturn));
void __stack_chk_fail(void)
{
  const char msg[] = "stack smashing detected\n";
  console_write(2, msg, sizeof(msg) - 1);
  exit_path(1);
}
