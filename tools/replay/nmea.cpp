// NMEA 0183 logs: only RMC carries everything the engine needs (validity,
// position, speed, course, date), so every other sentence is ignored.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "host/decimal.h"
#include "replay/time_util.h"
#include "replay/track.h"

namespace camwarn::replay {

namespace {

// Longer lines are noise (a sentence has at most 82 characters, some
// receivers exceed that a little).
constexpr std::size_t kMaxLine = 1024;
// Fixes held back waiting for a first date; past this many (a log whose
// receiver never learns the date) they go on without one.
constexpr std::size_t kMaxHeld = 10000;

// Eight bytes as a little-endian word, whatever the host's byte order.
uint64_t LoadLe64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// The XOR of the n bytes at p, and the positions of their commas: the first
// `keep` stored in comma[], all of them counted in *count.  Eight bytes at a
// time: a comma byte is found as a zero byte of the word XOR ",,,,,,,,"
// (exactly: no carry crosses a byte).
unsigned ChecksumAndCommas(const char* p, std::size_t n, std::size_t* comma, std::size_t keep, std::size_t* count) {
    constexpr uint64_t kCommas = 0x2C2C2C2C2C2C2C2Cull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t acc = 0;
    std::size_t found = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = LoadLe64(p + i);
        acc ^= w;
        const uint64_t t = w ^ kCommas;
        uint64_t zero = ~(((t & kLow7) + kLow7) | t | kLow7);  // bit 7 of each byte that is 0
        while (zero != 0) {
            if (found < keep) comma[found] = i + static_cast<std::size_t>(__builtin_ctzll(zero) >> 3);
            ++found;
            zero &= zero - 1;
        }
    }
    for (int shift = 32; shift >= 8; shift >>= 1) acc ^= acc >> shift;
    unsigned x = static_cast<unsigned>(acc & 0xFF);
    for (; i < n; ++i) {
        x ^= static_cast<unsigned char>(p[i]);
        if (p[i] == ',') {
            if (found < keep) comma[found] = i;
            ++found;
        }
    }
    *count = found;
    return x;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// An unsigned decimal field times num/den, in millionths: digits with at
// most one point, no sign.
std::optional<int64_t> Unsigned(std::string_view s, int64_t num, int64_t den, int max_int_digits) {
    if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    return host::ParseDecimalTimes(s, num, den, 6, max_int_digits);
}

// "ddmm.mmmm" / "dddmm.mmmm" with hemisphere -> signed millionths of a
// degree: whole degrees from the digits before the last two of the integer
// part, the minutes divided by 60 exactly.
enum class Coord { kEmpty, kOk, kBad };
Coord Angle(std::string_view value, std::string_view hemi, bool is_lat, int64_t* out) {
    if (value.empty() && hemi.empty()) return Coord::kEmpty;
    if (hemi.size() != 1) return Coord::kBad;
    const char h = hemi[0];
    if (is_lat ? (h != 'N' && h != 'S') : (h != 'E' && h != 'W')) return Coord::kBad;
    const std::size_t point = value.find('.');
    const std::size_t int_len = point == std::string_view::npos ? value.size() : point;
    if (int_len < 2 || int_len > (is_lat ? 4u : 5u) || !AllDigits(value.substr(0, int_len))) return Coord::kBad;
    int64_t degrees = 0;
    for (std::size_t i = 0; i + 2 < int_len; ++i) degrees = degrees * 10 + (value[i] - '0');
    const auto minutes_e6 = Unsigned(value.substr(int_len - 2), 1, 60, 2);
    if (!minutes_e6 || *minutes_e6 >= 1000000) return Coord::kBad;  // 60 minutes or more
    const int64_t d = degrees * 1000000 + *minutes_e6;
    if (d > (is_lat ? 90 : 180) * int64_t{1000000}) return Coord::kBad;
    *out = (h == 'S' || h == 'W') ? -d : d;
    return Coord::kOk;
}

std::optional<double> Seconds(std::string_view s) {
    const auto v = Unsigned(s, 1, 1, 2);
    if (!v) return std::nullopt;
    return static_cast<double>(*v) / 1e6;
}

// The time of day of hours, minutes and seconds, as every reading of one
// forms it.
double SecondsOfDay(int hh, int mm, double ss) { return hh * 3600.0 + mm * 60.0 + ss; }

std::optional<double> TimeOfDay(std::string_view s) {
    if (s.size() < 6 || !AllDigits(s.substr(0, 6))) return std::nullopt;
    int hh = (s[0] - '0') * 10 + (s[1] - '0');
    int mm = (s[2] - '0') * 10 + (s[3] - '0');
    auto ss = Seconds(s.substr(4));
    if (!ss || hh > 23 || mm > 59 || *ss >= 61.0) return std::nullopt;
    return SecondsOfDay(hh, mm, *ss);
}

// Two digits at p, as a number.
int TwoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Seconds of 00:00 UTC of a date of two-digit day, month and year, in
// *seconds; false when the day or month is impossible.  (An optional
// returned from here went through memory, a byte written and a word read
// back, which stalled every sentence.)
bool DateOfNumbers(int dd, int mo, int yy, double* seconds) {
    if (dd < 1 || dd > 31 || mo < 1 || mo > 12) return false;
    // A log repeats its date sentence after sentence.
    thread_local int last_date = -1;
    thread_local double last_seconds = 0;
    const int date = (dd * 100 + mo) * 100 + yy;
    if (date != last_date) {
        int year = yy < 80 ? 2000 + yy : 1900 + yy;  // receivers began in the 1980s
        last_seconds =
            static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(mo), static_cast<unsigned>(dd))) * 86400.0;
        last_date = date;
    }
    *seconds = last_seconds;
    return true;
}

// The same of a "ddmmyy" date of six digits.
std::optional<double> DateOfDigits(const char* p) {
    double seconds = 0;
    if (!DateOfNumbers(TwoDigits(p), TwoDigits(p + 2), TwoDigits(p + 4), &seconds)) return std::nullopt;
    return seconds;
}

std::optional<double> Date(std::string_view s) {
    if (s.size() != 6 || !AllDigits(s)) return std::nullopt;
    return DateOfDigits(s.data());
}

// --- The usual sentence, read in one pass ---
//
// Receivers write the same shapes sentence after sentence: a checksum, a
// five-character address, and in RMC fixed-width times, dates and angles
// and short decimals.  QuickSentence reads exactly those shapes, each field
// at once as it goes, into what the general reading below gives for them
// (the same exact arithmetic on the same digits); anything else it leaves
// to the general reading, which decides every sentence it is handed.

// The readers below run a dozen times a fix, each a few instructions once
// inlined; the compiler would otherwise call most of them.
#if defined(__GNUC__) || defined(__clang__)
#define CAMWARN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define CAMWARN_ALWAYS_INLINE inline
#endif

constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The digits at p, up to eight of them, and their value, read as one word:
// a byte is a digit when it less '0' is below 10, and the first that is not
// ends the run (the borrow or carry of a byte that is not a digit reaches
// only the bytes above it, those after it).  The value is formed by pairs,
// then fours, then the whole (the run shifted up to the top, so that the
// bytes above it drop out and zeros stand before it).  Eight bytes must be
// readable at p.
CAMWARN_ALWAYS_INLINE int DigitWord(const char* p, uint64_t* value) {
    const uint64_t t = LoadLe64(p) - 0x3030303030303030ull;
    const uint64_t not_digit = (t | (t + 0x0606060606060606ull)) & 0xF0F0F0F0F0F0F0F0ull;
    const int n = not_digit == 0 ? 8 : __builtin_ctzll(not_digit) >> 3;
    if (n == 0) {
        *value = 0;
        return 0;
    }
    uint64_t v = t << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
        32;
    *value = v;
    return n;
}

// The digits at p, at most max of them (max at most 8): their number in
// *count (-1 past max), their value returned.  end is a sentence's '*',
// followed by its two hex digits, so that eight bytes can be read at p
// while end - p is at least 5.
CAMWARN_ALWAYS_INLINE uint64_t ReadDigits(const char*& p, const char* end, int max, int* count) {
    if (end - p >= 5) {
        uint64_t v = 0;
        int n = DigitWord(p, &v);
        if (n == 8 && IsDigit(p[8])) n = 9;  // p[8] lies at or before end
        if (n > max) {
            *count = -1;
            return 0;
        }
        p += n;
        *count = n;
        return v;
    }
    uint64_t v = 0;
    int n = 0;
    for (; p < end && IsDigit(*p); ++p, ++n) {
        if (n == max) {
            *count = -1;
            return 0;
        }
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    *count = n;
    return v;
}

// Exactly `digits` digits at p (at most 8), not followed by another: their
// value in *value.  Same reading of end as ReadDigits.
CAMWARN_ALWAYS_INLINE bool ReadFixedDigits(const char*& p, const char* end, int digits, uint64_t* value) {
    int n = 0;
    const uint64_t v = ReadDigits(p, end, digits, &n);
    if (n != digits) return false;
    *value = v;
    return true;
}

// x / 10^k, k from 0 to 8: a constant divisor in each case.
uint64_t DivPow10(uint64_t x, int k) {
    switch (k) {
        case 0:
            return x;
        case 1:
            return x / 10;
        case 2:
            return x / 100;
        case 3:
            return x / 1000;
        case 4:
            return x / 10000;
        case 5:
            return x / 100000;
        case 6:
            return x / 1000000;
        case 7:
            return x / 10000000;
        default:
            return x / 100000000;
    }
}

// A decimal field "digits[.digits]" ending at a comma (not taken): at most
// int_max digits before the point and frac_max after it.  The digits as one
// integer in *mantissa and the number after the point in *fraction.
CAMWARN_ALWAYS_INLINE bool ReadDecimal(const char*& p, const char* end, int int_max, int frac_max, uint64_t* mantissa,
                                       int* fraction) {
    int n = 0;
    uint64_t v = ReadDigits(p, end, int_max, &n);
    if (n <= 0) return false;
    int f = 0;
    if (p < end && *p == '.') {
        ++p;
        const uint64_t frac = ReadDigits(p, end, frac_max, &f);
        if (f < 0) return false;
        v = v * static_cast<uint64_t>(kPow10[f]) + frac;
    }
    if (p >= end || *p != ',') return false;
    *mantissa = v;
    *fraction = f;
    return true;
}

// "ddmm.mmmm" (dddmm.mmmm for a longitude), hemisphere, both commas: Angle
// of exactly this shape, in signed millionths.
CAMWARN_ALWAYS_INLINE bool ReadAngle(const char*& p, const char* end, int degree_digits, char positive, char negative,
                                     int64_t* out) {
    uint64_t whole = 0;  // degrees and whole minutes
    if (!ReadFixedDigits(p, end, degree_digits + 2, &whole)) return false;
    const uint64_t degrees = whole / 100, whole_minutes = whole % 100;
    int f = 0;
    uint64_t frac = 0;
    if (p < end && *p == '.') {
        ++p;
        frac = ReadDigits(p, end, 8, &f);
        if (f < 0) return false;
    }
    // Minutes times 10^6 / 60, truncated: over 10^f, the fraction's scale.
    const uint64_t minutes = whole_minutes * static_cast<uint64_t>(kPow10[f]) + frac;
    const uint64_t minutes_e6 =
        f <= 6 ? minutes * static_cast<uint64_t>(kPow10[6 - f]) / 60 : DivPow10(minutes, f - 6) / 60;
    if (minutes_e6 >= 1000000) return false;
    const int64_t d = static_cast<int64_t>(degrees) * 1000000 + static_cast<int64_t>(minutes_e6);
    if (end - p < 3 || p[0] != ',' || p[2] != ',') return false;
    const char h = p[1];
    if (h != positive && h != negative) return false;
    if (d > (degree_digits == 2 ? 90 : 180) * int64_t{1000000}) return false;
    *out = h == negative ? -d : d;
    p += 3;
    return true;
}

// The fields of an RMC sentence from its time to the checksum's '*' at end,
// when each has the usual shape; false leaves the sentence to the general
// reading.
bool QuickRmc(const char* p, const char* end, RmcFix* fix) {
    // Filled in place: a sentence this reading gives up on goes to the
    // general reading, which sets every field again.
    RmcFix& r = *fix;
    r = RmcFix{};
    if (p < end && *p != ',') {
        uint64_t hhmmss = 0;
        if (!ReadFixedDigits(p, end, 6, &hhmmss)) return false;
        const int hh = static_cast<int>(hhmmss / 10000), mm = static_cast<int>(hhmmss / 100 % 100);
        int64_t micro = static_cast<int64_t>(hhmmss % 100) * 1000000;
        if (*p == '.') {
            ++p;
            int f = 0;
            const uint64_t frac = ReadDigits(p, end, 6, &f);
            if (f < 0) return false;
            micro += static_cast<int64_t>(frac) * kPow10[6 - f];
        }
        if (hh > 23 || mm > 59 || micro >= 61000000) return false;
        r.time_of_day = SecondsOfDay(hh, mm, static_cast<double>(micro) / 1e6);
    }
    if (end - p < 3 || p[0] != ',' || (p[1] != 'A' && p[1] != 'V') || p[2] != ',') return false;
    r.valid = p[1] == 'A';
    p += 3;
    int64_t lat = 0, lon = 0;
    if (!ReadAngle(p, end, 2, 'N', 'S', &lat) || !ReadAngle(p, end, 3, 'E', 'W', &lon)) return false;
    r.latitude_e6 = lat;
    r.longitude_e6 = lon;
    uint64_t m = 0;
    int f = 0;
    if (p < end && *p != ',') {
        // Knots times 1852 / 1000 in millionths: m * 1852000 / 10^f.
        if (!ReadDecimal(p, end, 6, 6, &m, &f)) return false;
        r.speed_kmh_e6 = static_cast<int64_t>(DivPow10(m * 1852000, f));
    }
    if (p >= end || *p != ',') return false;
    ++p;
    if (p < end && *p != ',') {
        if (!ReadDecimal(p, end, 6, 6, &m, &f)) return false;
        r.course_deg_e6 = static_cast<int64_t>(m) * kPow10[6 - f];
    }
    if (p >= end || *p != ',') return false;
    ++p;
    if (p < end && *p != ',') {
        uint64_t ddmmyy = 0;
        if (!ReadFixedDigits(p, end, 6, &ddmmyy)) return false;
        if (p < end && *p != ',') return false;
        double date = 0;
        if (!DateOfNumbers(static_cast<int>(ddmmyy / 10000), static_cast<int>(ddmmyy / 100 % 100),
                           static_cast<int>(ddmmyy % 100), &date))
            return false;
        r.date_epoch = date;
    }
    // Fields 10 on: only the mode (field 12) matters.
    int field = 9;
    while (p < end) {
        ++p;  // the comma
        ++field;
        const char* start = p;
        while (p < end && *p != ',') ++p;
        if (field == 12 && p - start == 1 && *start == 'N') r.valid = false;  // mode: data not valid
    }
    return true;
}

// The XOR of the n bytes at p, eight at a time; the last few as the top of
// the eight bytes that end at p + n.
unsigned XorOfBytes(const char* p, std::size_t n) {
    uint64_t acc = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) acc ^= LoadLe64(p + i);
    if (i < n && n >= 8) {
        acc ^= LoadLe64(p + n - 8) >> (8 * (8 - (n - i)));
        i = n;
    }
    for (int shift = 32; shift >= 8; shift >>= 1) acc ^= acc >> shift;
    unsigned x = static_cast<unsigned>(acc & 0xFF);
    for (; i < n; ++i) x ^= static_cast<unsigned char>(p[i]);
    return x;
}

// A sentence "$" + five-character address + "," ... "*hh", trimmed: its
// status (and *fix for RMC) as ParseSentence gives it.  False for any other
// shape, and for an RMC whose fields QuickRmc does not read.
bool QuickSentence(std::string_view line, SentenceStatus* status, RmcFix* fix) {
    const std::size_t n = line.size();
    if (n < 11 || line[n - 3] != '*' || line[6] != ',') return false;
    const int high = HexDigit(line[n - 2]), low = HexDigit(line[n - 1]);
    if (high < 0 || low < 0) return false;
    for (std::size_t k = 1; k < 6; ++k) {
        const char c = line[k];
        if (!((c >= 'A' && c <= 'Z') || IsDigit(c))) return false;
    }
    if (XorOfBytes(line.data() + 1, n - 4) != static_cast<unsigned>(high * 16 + low)) {
        *status = SentenceStatus::kBadChecksum;
        return true;
    }
    if (line[1] == 'P' || line.substr(3, 3) != "RMC") {
        *status = SentenceStatus::kIgnored;
        return true;
    }
    if (!QuickRmc(line.data() + 7, line.data() + n - 3, fix)) return false;
    *status = SentenceStatus::kFix;
    return true;
}

}  // namespace

namespace {

std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// The general reading of a trimmed sentence.
SentenceStatus ReadSentence(std::string_view line, RmcFix* fix) {
    if (line.size() < 6 || line[0] != '$') return SentenceStatus::kMalformed;
    // One pass: the checksum of everything up to the last '*', and where
    // the first fields end (a sentence has no '*' but before its
    // checksum, so the fields end at the first one).
    std::string_view body = line.substr(1);
    const std::size_t star = body.rfind('*');
    const std::size_t end = star == std::string_view::npos ? body.size() : star;
    constexpr std::size_t kFields = 14;
    std::array<std::size_t, kFields + 1> comma{};  // comma[k]: where field k ends
    std::size_t n = 0;
    const unsigned x = ChecksumAndCommas(body.data(), end, comma.data(), kFields, &n);
    if (n < kFields) comma[n] = end;
    ++n;  // fields = commas + 1
    if (star != std::string_view::npos) {
        std::string_view sum = body.substr(star + 1);
        if (sum.size() != 2 || HexDigit(sum[0]) < 0 || HexDigit(sum[1]) < 0) return SentenceStatus::kBadChecksum;
        if (x != static_cast<unsigned>(HexDigit(sum[0]) * 16 + HexDigit(sum[1]))) return SentenceStatus::kBadChecksum;
    }
    body = body.substr(0, end);
    // The address first: most sentences of a log are not RMC.
    const std::string_view addr = body.substr(0, comma[0]);
    for (char c : addr)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return SentenceStatus::kMalformed;
    if (addr.size() != 5 || addr[0] == 'P' || addr.substr(2) != "RMC") return SentenceStatus::kIgnored;

    // $--RMC,time,status,lat,N,lon,E,knots,course,date,magvar,E[,mode[,navstatus]]
    std::array<std::string_view, kFields> f{};
    for (std::size_t k = 0; k < std::min(n, kFields); ++k) {
        const std::size_t from = k == 0 ? 0 : comma[k - 1] + 1;
        f[k] = body.substr(from, comma[k] - from);
    }
    if (n < 10) return SentenceStatus::kMalformed;
    RmcFix r;
    const std::string_view status = f[2];
    if (status != "A" && status != "V") return SentenceStatus::kMalformed;
    r.valid = status == "A";
    if (n > 12 && f[12] == "N") r.valid = false;  // mode: data not valid
    if (!f[1].empty()) {
        r.time_of_day = TimeOfDay(f[1]);
        if (!r.time_of_day) return SentenceStatus::kMalformed;
    }
    if (!f[9].empty()) {
        r.date_epoch = Date(f[9]);
        if (!r.date_epoch) return SentenceStatus::kMalformed;
    }
    int64_t lat = 0, lon = 0;
    Coord a = Angle(f[3], f[4], true, &lat);
    Coord b = Angle(f[5], f[6], false, &lon);
    if (a == Coord::kOk && b == Coord::kOk) {
        r.latitude_e6 = lat;
        r.longitude_e6 = lon;
    } else if (r.valid) {
        // A valid fix must carry a position; void fixes often carry garbage.
        return SentenceStatus::kMalformed;
    }
    if (!f[7].empty()) {
        auto v = Unsigned(f[7], host::kKmhPerKnotNum, host::kKmhPerKnotDen, 6);
        if (!v) {
            if (r.valid) return SentenceStatus::kMalformed;
        } else {
            r.speed_kmh_e6 = *v;
        }
    }
    if (!f[8].empty()) {
        auto v = Unsigned(f[8], 1, 1, 6);
        if (!v) {
            if (r.valid) return SentenceStatus::kMalformed;
        } else {
            r.course_deg_e6 = *v;
        }
    }
    *fix = r;
    return SentenceStatus::kFix;
}

}  // namespace

SentenceStatus ParseSentence(std::string_view line, RmcFix* fix) {
    line = TrimLineEnd(line);
    SentenceStatus quick;
    if (line.size() >= 6 && line[0] == '$' && QuickSentence(line, &quick, fix)) return quick;
    return ReadSentence(line, fix);
}

SentenceStatus ParseSentenceGenerally(std::string_view line, RmcFix* fix) {
    return ReadSentence(TrimLineEnd(line), fix);
}

NmeaReader::NmeaReader(FixSink sink, TrackInfo* info) : sink_(std::move(sink)), info_(info) {}

void NmeaReader::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, nl);
        if (nl == std::string_view::npos) {
            // Keep the unfinished line for the next piece, within bounds.
            if (!overlong_ && partial_.size() + piece.size() <= kMaxLine)
                partial_.append(piece);
            else
                overlong_ = true;
            return;
        }
        ++line_;
        if (!partial_.empty() || overlong_) {
            if (!overlong_ && partial_.size() + piece.size() <= kMaxLine) {
                partial_.append(piece);
                Line(partial_);
            } else if (partial_.find('$') != std::string::npos || piece.find('$') != std::string_view::npos) {
                ++info_->skipped;
            }
            partial_.clear();
            overlong_ = false;
        } else if (piece.size() <= kMaxLine) {
            Line(piece);
        } else if (piece.find('$') != std::string_view::npos) {
            ++info_->skipped;
        }
        bytes.remove_prefix(nl + 1);
    }
}

void NmeaReader::Finish() {
    if (overlong_ || !partial_.empty()) ++line_;  // a last line without its newline
    if (overlong_) {
        if (partial_.find('$') != std::string::npos) ++info_->skipped;
    } else if (!partial_.empty()) {
        Line(partial_);
    }
    partial_.clear();
    overlong_ = false;
    // Never dated: the held fixes go on with their time of day only.
    while (!held_.empty()) {
        sink_(held_.front());
        held_.pop_front();
    }
}

void NmeaReader::Line(std::string_view line) {
    if (!line.empty() && line[0] == '#') return;  // a comment, as in gpsd's test logs
    const void* last = ::memrchr(line.data(), '$', line.size());
    if (!last) return;  // noise
    const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(last) - line.data());
    RmcFix rmc;
    switch (ParseSentence(line.substr(dollar), &rmc)) {
        case SentenceStatus::kFix:
            break;
        case SentenceStatus::kIgnored:
            return;
        case SentenceStatus::kBadChecksum:
        case SentenceStatus::kMalformed:
            ++info_->skipped;
            return;
    }
    TrackPoint p;
    p.line = line_;
    // Each value and its flag read apart: the reading has just written them
    // apart, and a copy of the whole optional would wait on both stores.
    p.obs.valid = rmc.valid && rmc.latitude_e6.has_value();
    if (rmc.latitude_e6) p.obs.latitude_e6 = *rmc.latitude_e6;
    if (rmc.longitude_e6) p.obs.longitude_e6 = *rmc.longitude_e6;
    p.obs.speed_kmh_e6 = rmc.speed_kmh_e6;
    if (rmc.course_deg_e6) p.obs.course_deg_e6 = *rmc.course_deg_e6;
    if (rmc.time_of_day) {
        p.time.seconds = *rmc.time_of_day;
        if (rmc.date_epoch) {
            p.time.seconds += *rmc.date_epoch;
            p.time.has_date = true;
        }
    }
    Emit(p);
}

void NmeaReader::Emit(TrackPoint& p) {
    ++info_->fixes;
    if (p.obs.valid) ++info_->valid;
    host::Timestamp& t = p.time;
    if (t.known() && t.has_date) {
        const double day = std::floor(t.seconds / 86400.0) * 86400.0;
        if (!day_ && !held_.empty()) {
            // The first date: the held fixes take it, walking back from
            // this fix; a time of day after the next one's is the day before.
            double next_day = day, next_tod = t.seconds - day;
            for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
                host::Timestamp& h = it->time;
                if (!h.known()) continue;
                if (h.seconds > next_tod) next_day -= 86400.0;
                next_tod = h.seconds;
                h.seconds += next_day;
                h.has_date = true;
            }
            while (!held_.empty()) {
                sink_(held_.front());
                held_.pop_front();
            }
        }
        day_ = day;
        tod_ = t.seconds - day;
    } else if (t.known() && day_) {
        // After a date: the day of the fix before, or the next one when
        // the time of day went back past midnight.
        if (t.seconds < *tod_) *day_ += 86400.0;
        tod_ = t.seconds;
        t.seconds += *day_;
        t.has_date = true;
    } else if (!day_ && held_.size() < kMaxHeld) {
        held_.push_back(p);
        return;
    }
    while (!held_.empty()) {  // past kMaxHeld without a date
        sink_(held_.front());
        held_.pop_front();
    }
    sink_(p);
}

void ParseNmea(std::string_view content, const FixSink& sink, TrackInfo* info) {
    NmeaReader reader(sink, info);
    reader.Feed(content);
    reader.Finish();
}

void ParseNmea(std::string_view content, Track* track) {
    ParseNmea(
        content, [track](const TrackPoint& p) { track->points.push_back(p); }, &track->info);
}

}  // namespace camwarn::replay
