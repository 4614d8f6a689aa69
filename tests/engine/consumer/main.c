/*
 * Calls the stamp and verify entry points without opening a database, exiting 0 only when verify
 * returns 1.
 */
#include <stdio.h>

#include "camwarn/camwarn.h"
int main(void) {
    uint8_t stamp[4];
    camwarn_stamp(stamp);
    printf("verify=%d\n", (int)camwarn_verify());
    return camwarn_verify() == 1 ? 0 : 1;
}
