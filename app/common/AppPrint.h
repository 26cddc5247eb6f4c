// Console output of the host programs: printf, flushed at once so supervisors see every line.
#pragma once

#include <cstdarg>

void AppPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void AppPrintV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
