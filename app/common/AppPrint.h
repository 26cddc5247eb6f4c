// Console output of the host programs: printf, flushed at once so supervisors see every line.
#pragma once

void AppPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
