/* The public header compiles as C and the wrappers call the library. */
#include <stdio.h>
#include <string.h>

#include "camwarn/camwarn.h"
#include "camwarn/format.h"

int main(void) {
    static const uint16_t missing[] = {'/', 'n', 'o', '/', 's', 'u', 'c', 'h', 0};
    PositionFix fix;
    AlertReport report;
    uint8_t stamp[4];

    /* Opening a path that does not exist must fail with 0, leaving no database open for the calls
       below. */
    if (camwarn_open(missing) != 0) return 1;
    /* The check must still report 1 after the failed open. */
    if (camwarn_verify() != 1) return 2;
    camwarn_stamp(stamp);
    camwarn_set_kinds(0, 255);
    memset(&fix, 0, sizeof fix);
    fix.valid = 1;
    report = camwarn_update(&fix);
    /* With no database open, every report field must be zero. */
    if (report.tracking || report.speedLimit || report.distance || report.event) return 3;
    camwarn_close();
    /* The header's constants must keep these values when compiled as C. */
    if (CAMWARN_EVENT_NEAR != 224 || CAMWARN_EVENT_PASSED != 225 || CAMWARN_HEADER_SIZE != 32) return 4;
    puts("ok");
    return 0;
}
