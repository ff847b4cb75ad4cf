/* The sample kernel's report lines: "KERNEL: " findings, and failures that
   make the run's verdict a failure. */
#ifndef SAMPLE_KERNEL_REPORT_H
#define SAMPLE_KERNEL_REPORT_H

void info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
