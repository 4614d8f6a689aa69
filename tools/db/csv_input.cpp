// Camera lists in CSV: camwarn's own form, the common camera POI form, and
// any other list through --columns and --kind-map.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/inputs.h"
#include "host/decimal.h"
#include "host/kinds.h"
#include "host/progress.h"
#include "host/text.h"

namespace camwarn::db {

namespace {

// RFC 4180 records: quoted fields may hold the delimiter, doubled quotes and
// line breaks.  Reports the line each record starts on.  The bytes are UTF-8,
// checked record by record, or Latin-1, turned into UTF-8 as they are read.
class CsvReader {
   public:
    // path is kept by reference and used only in error messages; offset is where reading starts,
    // so after a byte-order mark it is 3 and reported byte offsets still count from the file's
    // first byte.
    CsvReader(std::FILE* f, char delimiter, Encoding encoding, const std::string& path, uint64_t offset)
        : f_(f), delimiter_(delimiter), latin1_(encoding == Encoding::kLatin1), path_(path), offset_(offset) {}

    // Fills fields with one record and line with the line it starts on, and returns false only
    // when no byte is left. A line holding nothing gives one empty field. Outside quotes a
    // carriage return is dropped, so CRLF ends a record like LF. Inside quotes every byte,
    // newlines included, is kept.
    bool Next(std::vector<std::string>* fields, int64_t* line) {
        fields->clear();
        raw_.clear();
        // raw_ and raw_start_ restart with each record, so a UTF-8 error can be placed by its byte
        // offset in the file.
        raw_start_ = offset_;
        int c = Get();
        if (c == EOF) return false;
        *line = ++line_;
        std::string field;
        bool quoted = false, was_quoted = false;
        for (;; c = Get()) {
            if (c == EOF) {
                if (quoted) unterminated_ = true;
                break;
            }
            if (quoted) {
                if (c == '"') {
                    // A quote inside quotes is either the first of a doubled pair, kept as one
                    // quote, or the closing quote. In that case the peeked byte is pushed back for
                    // the unquoted branch, which may end the field or the record with it. In
                    // Latin-1 mode the pushback may already hold d's second UTF-8 byte; pushing d
                    // last hands it out first, keeping the order.
                    const int d = Get();
                    if (d == '"')
                        field += '"';
                    else {
                        quoted = false;
                        if (d != EOF) pushback_.push_back(static_cast<char>(d));
                    }
                } else {
                    if (c == '\n') ++line_;
                    field += static_cast<char>(c);
                }
                continue;
            }
            // A quote opens quoting only at a field's start, after nothing but whitespace (which
            // is dropped), and only once per field. Text after the closing quote is appended as it
            // is, and a later quote is an ordinary byte: with ; as delimiter, a field written
            // "x;y"z gives x;yz.
            if (c == '"' && !was_quoted && host::Trim(field).empty()) {
                field.clear();
                quoted = was_quoted = true;
            } else if (c == delimiter_) {
                fields->push_back(std::move(field));
                field.clear();
                was_quoted = false;
            } else if (c == '\n') {
                break;
            } else if (c != '\r') {
                field += static_cast<char>(c);
            }
        }
        // The last field is added even when empty, so a trailing delimiter gives a final empty
        // field and N delimiters always give N+1 fields.
        fields->push_back(std::move(field));
        // Checked once the whole record is read, so a bad byte anywhere in it stops the input with
        // its file offset.
        CheckUtf8(*line);
        return true;
    }

    bool Unterminated() const { return unterminated_; }
    uint64_t Offset() const { return offset_; }

   private:
    // The next byte of UTF-8 text: what the reader pushed back, else the
    // file's byte (the first of two for Latin-1 above 0x7F).
    int Get() {
        // Pushed-back bytes come first and were already counted, so only fresh file bytes advance
        // offset_; it counts file bytes, not the UTF-8 bytes handed out.
        if (!pushback_.empty()) {
            const auto c = static_cast<unsigned char>(pushback_.back());
            pushback_.pop_back();
            return c;
        }
        const int c = getc_unlocked(f_);
        if (c == EOF) return EOF;
        ++offset_;
        // In Latin-1 mode a byte above 0x7F becomes two UTF-8 bytes: the first is returned and the
        // second waits in pushback_. raw_ is filled only in UTF-8 mode, the only mode CheckUtf8
        // inspects.
        if (latin1_) {
            char utf8[2];
            if (host::Latin1ToUtf8(static_cast<unsigned char>(c), utf8) == 2) {
                pushback_.push_back(utf8[1]);
                return static_cast<unsigned char>(utf8[0]);
            }
        } else {
            raw_ += static_cast<char>(c);
        }
        return c;
    }

    // Text that is not UTF-8 is refused where it goes wrong: a Latin-1 file
    // read as UTF-8 would lose or garble every row with an accent.
    void CheckUtf8(int64_t line) const {
        if (latin1_) return;
        const std::size_t bad = host::FindInvalidUtf8(raw_);
        if (bad == std::string::npos) return;
        for (std::size_t i = 0; i < bad; ++i) line += raw_[i] == '\n';
        throw host::Error(
            fmt::format("{}:{}: not valid UTF-8 at byte offset {} (0x{:02x}); if the file is Latin-1 "
                        "(ISO 8859-1), read it with --encoding latin1",
                        path_, line, raw_start_ + bad, static_cast<unsigned char>(raw_[bad])));
    }

    std::FILE* f_;
    char delimiter_;
    bool latin1_;
    const std::string& path_;
    uint64_t offset_;  // bytes of the file read so far
    uint64_t raw_start_ = 0;
    std::string raw_;       // the file's bytes of the current record
    std::string pushback_;  // bytes to hand out before the file's next, last first
    int64_t line_ = 0;
    bool unterminated_ = false;
};

// Deleter for unique_ptr, so the file is closed on every return and every thrown Error.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// kOwn and kPoi come from a recognised header or headerless POI data; kColumns comes from
// --columns.
enum class Form { kOwn, kPoi, kColumns };

// Column numbers of one form; -1 for a column the file lacks.
struct Layout {
    Form form = Form::kOwn;
    int lon = -1, lat = -1, kind = -1, speed = -1, direction = -1, dirtype = -1;
    // SetNeeded makes this one more than the highest column used; shorter rows are rejected before
    // any field is read.
    std::size_t needed = 0;  // fields a row must have
};

// Compares each trimmed header cell without regard to case; the first match wins.
int FindColumn(const std::vector<std::string>& header, const std::string& name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (Lower(host::Trim(header[i])) == Lower(name)) return static_cast<int>(i);
    }
    return -1;
}

// A --columns entry is a header name, or else a 1-based column number no greater than the header's
// width: with a five-cell header, 3 gives index 2. An empty entry marks the column absent. A
// header cell spelled like the number wins over the number.
int ColumnOf(const std::vector<std::string>& header, const std::string& wanted, const std::string& path) {
    if (wanted.empty()) return -1;
    const int by_name = FindColumn(header, wanted);
    if (by_name >= 0) return by_name;
    if (const auto n = host::ParseSpeedKmh(wanted); n && *n >= 1 && *n <= header.size()) return *n - 1;
    throw host::Error(path + ":1: --columns names column " + host::Quoted(wanted) + ", which the header lacks");
}

// Only ever raises needed, so it relies on starting from 0; absent columns (-1) add nothing.
// Example: lon 0, lat 1, direction 5 gives 6.
void SetNeeded(Layout* l) {
    for (int c : {l->lon, l->lat, l->kind, l->speed, l->direction, l->dirtype}) {
        if (c >= 0 && static_cast<std::size_t>(c) + 1 > l->needed) l->needed = static_cast<std::size_t>(c) + 1;
    }
}

// The dialects a header row names, each a mapping from the reader's columns
// to that dialect's header names (any order, any case); tried in this order.
struct Dialect {
    Form form;
    const char* lon;
    const char* lat;
    const char* kind;
    const char* speed;
    const char* direction;
    const char* dirtype;  // nullptr: the dialect has no such column
};
// The own form is tried first. A header must name all five shared columns, plus dirtype for POI,
// and may hold other columns in any order.
constexpr Dialect kDialects[] = {
    {Form::kOwn, "lon", "lat", "kind", "speed_limit", "direction", nullptr},
    {Form::kPoi, "x", "y", "type", "speed", "direction", "dirtype"},
};

std::optional<Layout> LayoutByHeader(const std::vector<std::string>& first) {
    for (const Dialect& d : kDialects) {
        Layout l;
        l.form = d.form;
        l.lon = FindColumn(first, d.lon);
        l.lat = FindColumn(first, d.lat);
        l.kind = FindColumn(first, d.kind);
        l.speed = FindColumn(first, d.speed);
        l.direction = FindColumn(first, d.direction);
        l.dirtype = d.dirtype ? FindColumn(first, d.dirtype) : -1;
        if (l.lon >= 0 && l.lat >= 0 && l.kind >= 0 && l.speed >= 0 && l.direction >= 0 &&
            (d.dirtype == nullptr || l.dirtype >= 0)) {
            SetNeeded(&l);
            return l;
        }
    }
    return std::nullopt;
}

// A header in one of kDialects, or a headerless POI file
// (X,Y,TYPE,SPEED,DIRTYPE,DIRECTION) whose first row is data.
std::optional<Layout> DetectLayout(const std::vector<std::string>& first, bool* first_is_data) {
    *first_is_data = false;
    // A matching header wins over the headerless check, so such a row is never taken as data.
    if (std::optional<Layout> by_header = LayoutByHeader(first)) return by_header;
    Layout poi;
    poi.form = Form::kPoi;
    // Headerless POI needs exactly six fields whose first two are valid coordinates (longitude
    // within 180, latitude within 90). DIRTYPE sits before DIRECTION here.
    if (first.size() == 6 && host::ParseCoordinate(host::Trim(first[0]), 180) &&
        host::ParseCoordinate(host::Trim(first[1]), 90)) {
        poi.lon = 0, poi.lat = 1, poi.kind = 2, poi.speed = 3, poi.dirtype = 4, poi.direction = 5;
        SetNeeded(&poi);
        *first_is_data = true;
        return poi;
    }
    return std::nullopt;
}

// Counts commas, semicolons and tabs on the first line outside quotes. Semicolon must beat commas
// and at least match tabs, and tab must beat commas. Comma wins the remaining ties and a line with
// none: a;b;c,d gives ';'.
char DetectDelimiter(std::FILE* f) {
    int commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (int c; (c = getc_unlocked(f)) != EOF;) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n') break;
        commas += c == ',';
        semicolons += c == ';';
        tabs += c == '\t';
    }
    // rewind goes to byte 0, before any byte-order mark, so the caller seeks back past it itself.
    std::rewind(f);
    if (semicolons > commas && semicolons >= tabs) return ';';
    if (tabs > commas) return '\t';
    return ',';
}

// True when the file starts with a UTF-8 byte-order mark, which is skipped.
bool SkipBom(std::FILE* f) {
    // A file shorter than three bytes, or one with other first bytes, is rewound to byte 0 so
    // nothing is skipped.
    unsigned char bom[3] = {};
    if (std::fread(bom, 1, 3, f) == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) return true;
    std::rewind(f);
    return false;
}

// A missing column (-1) or a row too short gives empty text; kEmpty is static, so the returned
// reference outlives the call.
const std::string& Field(const std::vector<std::string>& row, int column) {
    static const std::string kEmpty;
    return column >= 0 && static_cast<std::size_t>(column) < row.size() ? row[column] : kEmpty;
}

// Throws rather than warns: one reserved kind refuses the whole file, not just its row.
[[noreturn]] void RefuseReserved(const std::string& where, int kind) {
    throw host::Error(where + ": kind " + std::to_string(kind) +
                      " is reserved: the engine reports 0, 224 and 225 as its own event codes (no event, near, "
                      "passed), so a camera of that kind could not be told apart from them; the file is refused");
}

// A kind written as a name, "kind-N" or a number.
std::optional<uint8_t> OwnKind(std::string_view text, const std::string& where) {
    // A kind name is tried first, then a number with an optional kind- prefix, so kind-7 and 7
    // both give 7. A reserved number throws; any other text gives nothing, for the caller to
    // reject.
    if (auto k = host::KindByName(text)) return k;
    std::string_view number = text;
    if (number.substr(0, 5) == "kind-") number.remove_prefix(5);
    const auto n = host::ParseSpeedKmh(number);
    if (n && host::IsReservedKind(*n)) RefuseReserved(where, *n);
    return n;
}

}  // namespace

void ReadCsvInput(const std::string& opened, const InputOptions& options, BuildInputs* inputs, Diagnostics* diag,
                  const std::string& name) {
    // name, when given, replaces the opened path in every message and in inputs->files.
    const std::string path = name.empty() ? opened : name;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(opened.c_str(), "rb"));
    if (!file) throw host::Error(path + ": cannot open");
    // The file is registered before reading, so even an empty file gets the index that every
    // Origin below refers to.
    const auto file_index = static_cast<uint32_t>(inputs->files.size());
    inputs->files.push_back(path);
    // A UTF-8 byte-order mark contradicts --encoding latin1, so that pair is refused.
    if (SkipBom(file.get()) && options.encoding == Encoding::kLatin1)
        throw host::Error(path +
                          ": starts with a UTF-8 byte-order mark, so it is not Latin-1; leave out --encoding latin1");
    // body is 3 after a byte-order mark, else 0. DetectDelimiter leaves the file at byte 0, so the
    // seek goes back past the mark.
    const long body = std::ftell(file.get());
    const char delimiter = DetectDelimiter(file.get());
    std::fseek(file.get(), body, SEEK_SET);

    CsvReader reader(file.get(), delimiter, options.encoding, path, static_cast<uint64_t>(body));
    std::vector<std::string> row;
    int64_t line = 0;
    if (!reader.Next(&row, &line)) {
        diag->Warn(Origin{file_index, 'l', 0}, path, "empty file, no cameras");
        return;
    }
    bool first_is_data = false;
    std::optional<Layout> layout = DetectLayout(row, &first_is_data);
    // --columns applies only when no dialect header and no headerless POI matched. The first row
    // is then always taken as the header its names are looked up in.
    if (!layout && options.columns) {
        Layout l;
        l.form = Form::kColumns;
        l.lon = ColumnOf(row, options.columns->lon, path);
        l.lat = ColumnOf(row, options.columns->lat, path);
        // This form has no DIRTYPE, and an empty kind entry leaves kind at -1 so rows take the
        // default kind.
        l.speed = ColumnOf(row, options.columns->speed, path);
        l.kind = ColumnOf(row, options.columns->kind, path);
        l.direction = ColumnOf(row, options.columns->direction, path);
        SetNeeded(&l);
        layout = l;
    }
    if (!layout)
        throw host::Error(path +
                          ":1: unknown CSV header; expected lon,lat,kind,speed_limit,direction or "
                          "X,Y,TYPE,SPEED,DIRTYPE,DIRECTION, or name the columns with --columns");

    struct stat st;
    // Only a regular file has a known size; for a pipe the progress total is 0.
    const uint64_t size = ::fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    host::Progress progress("camwarn build: " + path, options.progress);
    int64_t rows = 0;
    // Cameras outside the box are counted, not kept. Kept ones carry the record's starting line.
    auto add = [&](Camera c, int64_t at) {
        if (options.bbox && !options.bbox->Contains(c)) {
            ++inputs->outside_box;
            return;
        }
        inputs->cameras.push_back({c, Origin{file_index, 'l', at}});
    };

    // With a header, the first Next reads past it. With headerless data, || stops before Next, so
    // the row already read comes first.
    for (bool have = first_is_data || reader.Next(&row, &line); have; have = reader.Next(&row, &line)) {
        // rows counts every record, blank and rejected ones included.
        if (++rows % 256 == 0) progress.Show("", reader.Offset(), size);
        const std::string where = path + ":" + std::to_string(line);
        const Origin at{file_index, 'l', line};
        // A line of nothing but whitespace is skipped without a warning.
        if (row.size() == 1 && host::Trim(row[0]).empty()) continue;  // blank line
        // Extra fields are allowed; fewer than needed reject the row.
        if (row.size() < layout->needed) {
            diag->Warn(at, where,
                       "row rejected: " + std::to_string(row.size()) + " field(s), expected at least " +
                           std::to_string(layout->needed));
            continue;
        }
        Camera c;
        const std::string_view lon_text = host::Trim(Field(row, layout->lon));
        const std::string_view lat_text = host::Trim(Field(row, layout->lat));
        const auto lon = host::ParseCoordinate(lon_text, 180);
        const auto lat = host::ParseCoordinate(lat_text, 90);
        if (!lon) {
            diag->Warn(at, where,
                       "row rejected: longitude " + host::Quoted(lon_text) +
                           " is not a decimal number of degrees from -180 to 180");
            continue;
        }
        if (!lat) {
            diag->Warn(at, where,
                       "row rejected: latitude " + host::Quoted(lat_text) +
                           " is not a decimal number of degrees from -90 to 90");
            continue;
        }
        c.longitude = *lon;
        c.latitude = *lat;

        const std::string_view kind_text = host::Trim(Field(row, layout->kind));
        const std::string_view speed_text = host::Trim(Field(row, layout->speed));
        const std::string_view dir_text = host::Trim(Field(row, layout->direction));

        // The own form is strict: a bad kind, speed or direction rejects the row. An empty speed
        // means 0, and an empty direction means every direction.
        if (layout->form == Form::kOwn) {
            const auto kind = OwnKind(kind_text, where);
            if (!kind) {
                diag->Warn(at, where,
                           "row rejected: kind " + host::Quoted(kind_text) +
                               " is neither a kind name (see --help) nor a number 1..255");
                continue;
            }
            c.kind = *kind;
            const auto speed = speed_text.empty() ? std::optional<uint8_t>(0) : host::ParseSpeedKmh(speed_text);
            if (!speed) {
                diag->Warn(at, where,
                           "row rejected: speed_limit " + host::Quoted(speed_text) +
                               " is not a whole number of km/h from 0 to 255");
                continue;
            }
            c.speed_limit = *speed;
            if (dir_text.empty()) {
                c.direction = CAMWARN_DIRECTION_ANY;
            } else if (const auto d = host::ParseDirectionDegrees(dir_text)) {
                c.direction = *d;
            } else {
                diag->Warn(at, where,
                           "row rejected: direction " + host::Quoted(dir_text) +
                               " is not a number of degrees from 0 to 360 (empty: every direction)");
                continue;
            }
            add(c, line);
        } else if (layout->form == Form::kPoi) {
            // TYPE must be a whole number 0..255 before it is looked up. A number with no poi
            // category is kept as other, with a warning.
            if (!host::ParseSpeedKmh(kind_text)) {
                diag->Warn(at, where, "row rejected: TYPE " + host::Quoted(kind_text) + " is not a number");
                continue;
            }
            if (const auto k = host::KindForCategory("poi", kind_text)) {
                c.kind = *k;
            } else {
                c.kind = *host::KindByName("other");
                diag->Warn(at, where, "TYPE " + std::string(kind_text) + " is not a known camera type; kept as other");
            }
            const auto speed = speed_text.empty() ? std::optional<uint8_t>(0) : host::ParseSpeedKmh(speed_text);
            if (!speed) {
                diag->Warn(
                    at, where,
                    "row rejected: SPEED " + host::Quoted(speed_text) + " is not a whole number of km/h from 0 to 255");
                continue;
            }
            c.speed_limit = *speed;
            const std::string_view dirtype = host::Trim(Field(row, layout->dirtype));
            // With DIRTYPE 0, DIRECTION is never read, so any text there is accepted.
            if (dirtype == "0") {
                c.direction = CAMWARN_DIRECTION_ANY;
                add(c, line);
                continue;
            }
            if (dirtype != "1" && dirtype != "2") {
                diag->Warn(at, where,
                           "row rejected: DIRTYPE " + host::Quoted(dirtype) +
                               " is not 0 (all), 1 (one) or 2 (both directions)");
                continue;
            }
            // DIRECTION is read as millidegrees so that 180 degrees can be added before rounding:
            // 90.5 gives 90500. DirectionUnitsFromMillidegrees normalises mod 360, so 360 and 0
            // give the same unit.
            const auto d = host::ParseScaledDecimal(dir_text, 3, 3);
            if (!d || *d < 0 || *d > 360000) {
                diag->Warn(
                    at, where,
                    "row rejected: DIRECTION " + host::Quoted(dir_text) + " is not a number of degrees from 0 to 360");
                continue;
            }
            c.direction = host::DirectionUnitsFromMillidegrees(*d);
            add(c, line);
            if (dirtype == "2") {
                // Both directions: one record cannot hold two, so the
                // opposite one gets a record of its own.
                c.direction = host::DirectionUnitsFromMillidegrees(*d + 180000);
                // Both cameras carry the same line. With DIRECTION 270, the second gets 270000 +
                // 180000 = 450000, which normalises to 90 degrees.
                add(c, line);
            }
        } else {
            // The --columns form is lenient. The kind comes from --kind-map by lowercased text
            // first, then from a kind name or number, and with no kind column from
            // options.default_kind. An unreadable speed becomes 0 and an unreadable direction
            // becomes every direction, each with a warning; only an unmapped category rejects the
            // row.
            const std::string folded = Lower(kind_text);
            if (layout->kind < 0) {
                c.kind = options.default_kind;
            } else if (const auto m = options.kind_map.find(folded); m != options.kind_map.end()) {
                c.kind = m->second;
            } else if (const auto k = OwnKind(kind_text, where)) {
                c.kind = *k;
            } else {
                diag->Warn(at, where,
                           "row rejected: category " + host::Quoted(kind_text) +
                               " has no kind; map it with --kind-map " +
                               host::Quoted(std::string(kind_text) + "=NAME"));
                continue;
            }
            c.speed_limit = host::ParseMaxspeed(speed_text);
            // A 0 from ParseMaxspeed passes silently for an empty or 0 cell and is warned about
            // for any other text, such as none.
            if (c.speed_limit == 0 && !speed_text.empty() && speed_text != "0")
                diag->Warn(at, where,
                           "speed limit " + host::Quoted(speed_text) + " not understood; set to 0 (unknown)");
            if (dir_text.empty()) {
                c.direction = CAMWARN_DIRECTION_ANY;
            } else if (const auto d = host::ParseDirectionDegrees(dir_text)) {
                c.direction = *d;
            } else {
                c.direction = CAMWARN_DIRECTION_ANY;
                diag->Warn(
                    at, where,
                    "direction " + host::Quoted(dir_text) + " is not in degrees; camera kept for every direction");
            }
            add(c, line);
        }
    }
    // Reported once, after all rows, at the last record's line.
    if (reader.Unterminated())
        diag->Warn(Origin{file_index, 'l', line}, path + ":" + std::to_string(line),
                   "quoted field runs to the end of the file");
    // getc returns EOF both at the end and on a read error, so the error flag tells the two apart.
    // Cameras from rows read before the error are already in inputs.
    if (std::ferror(file.get())) throw host::Error(path + ": read error");
}

}  // namespace camwarn::db
