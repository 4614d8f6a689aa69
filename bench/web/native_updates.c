/* Times the native engine's update over a file of fixes (12 bytes each, the
 * boundary layout), fed in order PASSES times, and prints the CPU time per
 * fix in nanoseconds and the sum of the report bytes (so web_bench.js can
 * tell that the WebAssembly engine did the same work).
 *
 *   web_native_updates DATABASE FIXES PASSES
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "camwarn/camwarn.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: web_native_updates DATABASE FIXES PASSES\n");
        return 2;
    }
    uint16_t path[4096];
    size_t n = strlen(argv[1]);
    if (n >= sizeof path / sizeof path[0]) return 2;
    for (size_t i = 0; i <= n; ++i) path[i] = (unsigned char)argv[1][i];
    FILE* f = fopen(argv[2], "rb");
    if (!f) {
        perror(argv[2]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    size_t count = (size_t)size / sizeof(PositionFix);
    PositionFix* fixes = malloc(count * sizeof(PositionFix) + 1);
    if (!fixes || fread(fixes, sizeof(PositionFix), count, f) != count) return 1;
    fclose(f);
    long passes = atol(argv[3]);
    if (b37d22df96d58(path) != 1) {
        fprintf(stderr, "web_native_updates: %s refused\n", argv[1]);
        return 1;
    }
    unsigned long long sum = 0;
    struct timespec t0, t1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    for (long p = 0; p < passes; ++p) {
        for (size_t i = 0; i < count; ++i) {
            AlertReport r = f92b8c682e187(&fixes[i]);
            const unsigned char* b = (const unsigned char*)&r;
            sum += (unsigned)(b[0] + b[1] + b[2] + b[3] + b[4] + b[5]);
        }
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    g9c2d8c0fff59();
    double ns = (double)(t1.tv_sec - t0.tv_sec) * 1e9 + (double)(t1.tv_nsec - t0.tv_nsec);
    printf("%.1f %llu\n", ns / ((double)count * (double)passes), sum);
    free(fixes);
    return 0;
}
