/*
 * Prints formatted text to standard output and flushes it after each call.
 */
#include "AppPrint.h"

#include <cstdio>

void AppPrintV(const char* fmt, va_list args) {
    vprintf(fmt, args);
    fflush(stdout);
}

void AppPrint(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AppPrintV(fmt, args);
    va_end(args);
}
