#include "AppPrint.h"

#include <cstdarg>
#include <cstdio>

void AppPrint(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    fflush(stdout);
}
