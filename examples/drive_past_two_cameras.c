/*
 * A minimal camwarn host: writes a two-camera database, opens it through the
 * library, drives north past both cameras at 50 km/h and prints each event.
 *
 *   drive_past_two_cameras [DATABASE-PATH]
 */
#include <stdio.h>
#include <string.h>

#include "camwarn/camwarn.h"
#include "camwarn/format.h"

static void put_le32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* One mask and two records, sorted by latitude, scrambled, with checksum. */
static int write_database(const char* path) {
    static const uint8_t mask[12] = {0, 0x5A, 0xC3, 0x3C, 0x99, 0x66, 0x0F, 0xF0, 0x55, 0xAA, 0x12, 0x34};
    const struct {
        uint8_t limit, direction, kind;
        int32_t lon, lat;
    } cams[2] = {
        {50, 0, 1, 1300000, 5201000}, /* fixed speed camera, 50 km/h, northbound */
        {90, 0, 3, 1300000, 5203000}, /* red light and speed, 90 km/h, northbound */
    };
    uint8_t file[32 + 12 * 3];
    uint8_t x = 0;
    size_t i;
    int c, j;
    FILE* f;

    memset(file, 0, sizeof file);
    memcpy(file + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE);
    memcpy(file + CAMWARN_HDR_STAMP, "DEMO", 4);
    file[CAMWARN_HDR_MASK_COUNT] = 1;
    put_le32(file + CAMWARN_HDR_RECORD_COUNT, 2);
    put_le32(file + CAMWARN_HDR_MASK_TABLE_OFFSET, 32);
    put_le32(file + CAMWARN_HDR_RECORD_TABLE_OFFSET, 44);
    memcpy(file + 32, mask, 12);
    for (c = 0; c < 2; ++c) {
        uint8_t* r = file + 44 + 12 * c;
        r[0] = 0; /* mask number */
        r[1] = cams[c].limit;
        r[2] = cams[c].direction;
        r[3] = cams[c].kind;
        put_le32(r + 4, (uint32_t)cams[c].lon);
        put_le32(r + 8, (uint32_t)cams[c].lat);
        for (j = 1; j < 12; ++j) r[j] ^= mask[j];
    }
    for (i = 32; i < sizeof file; ++i) x ^= file[i];
    file[CAMWARN_HDR_CHECKSUM] = x;

    f = fopen(path, "wb");
    if (!f || fwrite(file, 1, sizeof file, f) != sizeof file || fclose(f) != 0) return 0;
    return 1;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "demo-two-cameras.db";
    uint16_t wide[1024];
    size_t n = strlen(path), i;
    int32_t lat;
    uint8_t stamp[5] = {0};
    int step = 0;

    if (n >= sizeof wide / sizeof wide[0] || !write_database(path)) {
        fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    for (i = 0; i <= n; ++i) wide[i] = (uint8_t)path[i]; /* ASCII paths only, for brevity */

    if (!camwarn_open(wide)) {
        fprintf(stderr, "%s: not a camera database\n", path);
        return 1;
    }
    camwarn_stamp(stamp);
    printf("database %s, stamp %s, checksum %s\n", path, (char*)stamp, camwarn_verify() ? "ok" : "BAD");

    /* 50 km/h is about 14 m per second: one fix a second, 12.5 units of latitude. */
    for (lat = 5200000; lat <= 5204000; lat += 13, ++step) {
        PositionFix fix = {1, 50, 0, 1300000, 0};
        AlertReport r;
        fix.latitude = lat;
        /* camwarn_update takes the fix and returns the report in host order,
         * so the fields are filled and read by name on any host.  The
         * exported name underneath, f92b8c682e187, exchanges both in the
         * little-endian boundary layout; a host that binds that name itself
         * converts on its side (no-ops on a little-endian host):
         *     PositionFix boundary = camwarn_fix_to_boundary(&fix);
         *     r = camwarn_report_from_boundary(f92b8c682e187(&boundary));  */
        r = camwarn_update(&fix);
        if (r.event == 0) continue;
        if (r.event == CAMWARN_EVENT_NEAR)
            printf("t=%3ds near:   limit %u km/h, %u m\n", step, r.speedLimit, r.distance);
        else if (r.event == CAMWARN_EVENT_PASSED)
            printf("t=%3ds passed\n", step);
        else
            printf("t=%3ds camera of kind %u ahead: limit %u km/h, %u m\n", step, r.event, r.speedLimit, r.distance);
    }
    camwarn_close();
    return 0;
}
