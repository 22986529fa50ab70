/* Stand-in menu program for the benchmark under wine: notes when it started
 * (nanoseconds since 1970, as Linux's date +%s%N gives them) in the file that
 * BENCH_MENU_STARTED names, and ends. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(void)
{
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const unsigned long long t = ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    const char* path = getenv("BENCH_MENU_STARTED");
    if (!path)
        return 1;
    FILE* f = fopen(path, "w");
    if (!f)
        return 1;
    fprintf(f, "%llu\n", (t - 116444736000000000ULL) * 100ULL);
    return fclose(f) == 0 ? 0 : 1;
}
