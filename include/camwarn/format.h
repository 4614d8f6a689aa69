/*
 * The camera database file format, for programs that write or inspect
 * database files.  All multi-byte integers are little-endian; offsets count
 * from the start of the file.
 *
 * Header, 32 bytes at offset 0:
 *  offset size field
 *  0      1    (unused)
 *  1      1    checksum           XOR of every byte of both tables, as stored
 *  2      1    (unused)
 *  3      10   magic              "CAMERADATA", no terminator
 *  13     4    stamp              opaque to the engine, handed to the host
 *  17     2    (unused)
 *  19     1    maskCount          0..255
 *  20     4    recordCount        uint32
 *  24     4    maskTableOffset    uint32, >= 32
 *  28     4    recordTableOffset  uint32, = maskTableOffset + 12 * maskCount
 *
 * Mask record, 12 bytes: byte 0 unused, bytes 1..11 XORed into bytes 1..11 of
 * every camera record that names the mask.
 *
 * Camera record, 12 bytes, decoded form (stored form: byte 0 in the clear,
 * bytes 1..11 XORed with the named mask):
 *  offset size field
 *  0      1    maskIndex   < maskCount
 *  1      1    speedLimit  km/h, 0 = unknown
 *  2      1    direction   travel direction in 2-degree units, 0..180
 *                          (0 and 180 both north); 181..255 every direction
 *  3      1    kind        camera category
 *  4      4    longitude   int32, 1/100000 degree
 *  8      4    latitude    int32, 1/100000 degree
 *
 * The record table is sorted by ascending decoded latitude (signed).
 */
#ifndef CAMWARN_FORMAT_H
#define CAMWARN_FORMAT_H

#define CAMWARN_HEADER_SIZE 32
#define CAMWARN_RECORD_SIZE 12
#define CAMWARN_MAGIC "CAMERADATA"
#define CAMWARN_MAGIC_SIZE 10

#define CAMWARN_HDR_CHECKSUM 1
#define CAMWARN_HDR_MAGIC 3
#define CAMWARN_HDR_STAMP 13
#define CAMWARN_HDR_MASK_COUNT 19
#define CAMWARN_HDR_RECORD_COUNT 20
#define CAMWARN_HDR_MASK_TABLE_OFFSET 24
#define CAMWARN_HDR_RECORD_TABLE_OFFSET 28

#define CAMWARN_REC_MASK_INDEX 0
#define CAMWARN_REC_SPEED_LIMIT 1
#define CAMWARN_REC_DIRECTION 2
#define CAMWARN_REC_KIND 3
#define CAMWARN_REC_LONGITUDE 4
#define CAMWARN_REC_LATITUDE 8

/* direction values above this concern every heading */
#define CAMWARN_DIRECTION_MAX 180
#define CAMWARN_DIRECTION_ANY 255

#endif /* CAMWARN_FORMAT_H */
