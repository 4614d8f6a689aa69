// camwarn build: camera lists and OpenStreetMap files to a database.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "commands.h"
#include "db/database_tools.h"
#include "db/inputs.h"
#include "db/road_directions.h"
#include "db/signing.h"
#include "host/attribution.h"
#include "host/command_line.h"
#include "host/decimal.h"
#include "host/error.h"
#include "host/files.h"
#include "host/kinds.h"
#include "roads/roads.h"
#include "sign/verified_file.h"

namespace camwarn::db {

namespace {

// Builds the kind table for the help footer, one row per kind: the name padded to 16 columns, the
// number right-aligned in 3, then the description; snprintf into the 160-byte buffer cuts off a
// longer row rather than overflowing it.
std::string KindTableText() {
    std::string s = "Kinds (name, number; CSV kind columns take either):\n";
    std::size_t n = 0;
    const host::KindInfo* kinds = host::Kinds(&n);
    for (std::size_t i = 0; i < n; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-16s %3u  %s\n", std::string(kinds[i].name).c_str(), kinds[i].kind,
                      std::string(kinds[i].description).c_str());
        s += line;
    }
    // The reserved numbers are spelled out because a CSV kind column may hold a bare number, and
    // these three would be taken for the engine's events.
    s += "  0, 224 and 225 are never used: the engine reports them as its events.\n";
    return s + host::CategoryTableText();
}

// Help text printed after the option list by RunBuild, followed by KindTableText; it describes the
// input formats and rules in words.
const char* const kFooter = R"(
Inputs, recognised by name or content:
  camwarn CSV     header lon,lat,kind,speed_limit,direction
                    lon, lat      decimal degrees (WGS84), rounded to 0.00001
                    kind          kind name or number (below)
                    speed_limit   km/h, 0..255; empty or 0: unknown
                    direction     travel direction the camera watches, degrees
                                  clockwise from north (0..360), kept to 2 degrees;
                                  empty: every direction
                  other columns (an id, a note) are ignored
  camera POI CSV  [IDX,]X,Y,TYPE,SPEED,DIRTYPE,DIRECTION (header optional);
                  DIRTYPE 0 all directions, 1 DIRECTION, 2 DIRECTION and its
                  opposite (written as two cameras)
  other CSV       any header, with --columns and --kind-map; ',' ';' or tab
  OpenStreetMap   .osm .osm.pbf .osm.bz2 .osm.gz: highway=speed_camera nodes and
                  the device nodes of type=enforcement relations.  Direction
                  from the relation's from -> device (or from -> to) members,
                  else the node's direction=* (degrees, N/NE/..., 'a;b' lists),
                  which OpenStreetMap defines as where the camera looks; cameras
                  photograph oncoming traffic, so travel = look + 180 unless
                  --osm-direction travel.  maxspeed '50', '30 mph'; names
                  such as 'RU:urban' become 0.
Directions from roads (--roads FILE, OpenStreetMap; only cameras without one):
  - a camera node tagged direction=forward/backward (or camera:direction,
    traffic_signals:direction) on a drivable way takes the way's travel
    direction there (forward: the way's node order); on ways of different
    bearings or at a way's end it is left open, with a warning;
  - any other camera takes the direction of the nearest drivable one-way
    road within --snap metres (oneway=yes/true/1, oneway=-1 reversed,
    motorway and motorway_link unless oneway=no), unless a road of another
    bearing (25 degrees or more apart: the engine's heading window) lies
    less than --snap-margin metres farther: ambiguous, left open;
  - nearest road two-way, a roundabout, reversible or alternating: left open.
  Drivable: highway=motorway trunk primary secondary tertiary (and _link),
  unclassified residential living_street service (service=* only for a
  camera node on it).  A line "directions: ..." counts each case.
Duplicates (same position, kind and direction) are merged with a warning.
Every rejected row says file and line (or OSM id) and why.
Exit status: 0 ok, 1 bad input, 2 usage.
)";

// Accepts the stamp in two forms: exactly 4 characters, copied byte for byte (so a non-ASCII
// character counts as its UTF-8 bytes), or "hex:" and 8 hex digits, e.g. "hex:0a1b2c3d" gives 0x0a
// 0x1b 0x2c 0x3d; any other length is refused.
bool ParseStamp(const std::string& text, std::array<uint8_t, 4>* out) {
    if (text.size() == 4) {
        for (int i = 0; i < 4; ++i) (*out)[i] = static_cast<uint8_t>(text[i]);
        return true;
    }
    if (text.size() == 12 && text.compare(0, 4, "hex:") == 0) {
        for (int i = 0; i < 4; ++i) {
            const std::string byte = text.substr(4 + 2 * i, 2);
            char* end = nullptr;
            const long v = std::strtol(byte.c_str(), &end, 16);
            // Each two-digit slice must be consumed whole by strtol: "zz" leaves end at the start
            // and is refused, as is a slice of which only the first character is a digit.
            if (end != byte.c_str() + 2) return false;
            (*out)[i] = static_cast<uint8_t>(v);
        }
        return true;
    }
    return false;
}

// Splits on commas, trims each part and needs exactly four; longitudes are parsed with limit 180
// and latitudes with 90, and the minimum must not exceed the maximum, so "5,45,10,48" is accepted
// while "10,45,5,48" is refused because 10 > 5.
bool ParseBox(const std::string& text, BoundingBox* box) {
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
        parts.push_back(host::Trim(rest.substr(0, comma)));
    parts.push_back(host::Trim(rest));
    if (parts.size() != 4) return false;
    const auto a = host::ParseCoordinate(parts[0], 180), b = host::ParseCoordinate(parts[1], 90);
    const auto c = host::ParseCoordinate(parts[2], 180), d = host::ParseCoordinate(parts[3], 90);
    if (!a || !b || !c || !d || *a > *c || *b > *d) return false;
    *box = {*a, *b, *c, *d};
    return true;
}

}  // namespace

// Validates every setting, reads and merges the inputs, optionally infers directions from roads,
// then encodes, writes, attributes and signs; every usage error is thrown before any input is
// read, so a bad option never costs a long read.
BuildResult BuildDatabase(const BuildSettings& settings) {
    // Every option is checked before any input is read.
    const unsigned masks = settings.masks;
    // BuildDatabase repeats the range check that the parser in RunBuild already does, so callers
    // that fill BuildSettings directly get the same refusal; 0 is refused on its own line because
    // cameras need at least one mask.
    if (masks > 255) throw host::UsageError("--masks " + std::to_string(masks) + " is not in 0..255");
    if (masks == 0) throw host::UsageError("--masks 0 leaves nothing to scramble cameras with");
    const std::string& stamp_text = settings.stamp;
    const std::string& output = settings.output;
    const std::string output_name = host::OutputName(output);
    codec::WriteOptions write;
    if (!stamp_text.empty() && !ParseStamp(stamp_text, &write.stamp))
        throw host::UsageError("--stamp " + host::Quoted(stamp_text) + " is neither 4 characters nor hex:XXXXXXXX");
    InputOptions options;
    const std::string& bbox_text = settings.bbox;
    if (!bbox_text.empty()) {
        BoundingBox box{};
        if (!ParseBox(bbox_text, &box))
            throw host::UsageError("--bbox " + host::Quoted(bbox_text) +
                                   " is not MINLON,MINLAT,MAXLON,MAXLAT in degrees");
        options.bbox = box;
    }
    // A --kind-map value containing '=' is a single TEXT=KIND mapping; anything else must name a
    // readable file of such lines.
    if (!settings.columns.empty()) options.columns = ParseColumnMap(settings.columns);
    for (const std::string& mapping : settings.kind_maps) {
        if (mapping.find('=') != std::string::npos) {
            AddKindMapping(mapping, &options.kind_map);
            continue;
        }
        std::ifstream in(mapping);
        if (!in)
            throw host::UsageError("--kind-map " + host::Quoted(mapping) + " is neither TEXT=KIND nor a readable file");
        for (std::string line; std::getline(in, line);) {
            // A trailing '\r' is dropped so files with CRLF line ends map the same as LF ones;
            // blank lines and lines starting with '#' are skipped.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (host::Trim(line).empty() || host::Trim(line)[0] == '#') continue;
            AddKindMapping(line, &options.kind_map);
        }
    }
    // The default kind is checked even when no foreign CSV will need it, so a misspelt name fails
    // every build.
    const auto dk = host::KindByName(settings.default_kind);
    if (!dk) throw host::UsageError("--default-kind " + host::Quoted(settings.default_kind) + " is not a kind name");
    if (settings.osm_direction != "facing" && settings.osm_direction != "travel")
        throw host::UsageError("--osm-direction " + host::Quoted(settings.osm_direction) +
                               " is neither facing nor travel");
    options.default_kind = *dk;
    options.osm_direction_is_travel = settings.osm_direction == "travel";
    options.progress = settings.progress;
    options.encoding = settings.encoding;
    // Refuses a command line that names standard input ("-") more than once, since it can be read
    // only once.
    host::RefuseStandardInputTwice(settings.inputs);
    if (!settings.input_format.empty()) {
        if (std::find(settings.inputs.begin(), settings.inputs.end(), "-") == settings.inputs.end())
            throw host::UsageError(
                "--input-format is the format of standard input, and no input is - (standard input)");
        // "csv" is taken as given; any other value must be an OpenStreetMap format that
        // CheckOsmFormat accepts.
        if (settings.input_format != "csv") CheckOsmFormat(settings.input_format);
        options.standard_input_format = settings.input_format;
    }
    if (!settings.roads.empty()) {
        roads::CheckRoadsSupported("--roads");
        for (const std::string& road : settings.roads) {
            // Standard-stream roads files get their check here, before the snap limits; every
            // roads file is checked again further down, once the output checks are done.
            if (host::IsStandardStream(road)) roads::CheckRoadsFile(road, "--roads");
        }
        // The negated form also refuses NaN, for which both comparisons are false; e.g. --snap 0
        // fails, --snap 1000 passes.
        if (!(settings.snap > 0 && settings.snap <= 1000))
            throw host::UsageError(fmt::format("--snap {} is not in (0, 1000] metres", settings.snap));
        if (!(settings.snap_margin >= 0 && settings.snap_margin <= 1000))
            throw host::UsageError(fmt::format("--snap-margin {} is not in [0, 1000] metres", settings.snap_margin));
        options.roads = true;
    }
    // Options that only describe what --roads does are refused without it, rather than silently
    // ignored.
    if (!settings.report_directions.empty() && settings.roads.empty())
        throw host::UsageError("--report-directions reports what --roads decided, and no --roads is given");
    if (settings.snap_given && settings.roads.empty())
        throw host::UsageError(
            "--snap and --snap-margin say how cameras meet the roads of --roads, and no --roads is given");
    // Both outputs cannot share standard output: their bytes would interleave in one stream.
    if (host::IsStandardStream(settings.report_directions) && host::IsStandardStream(settings.output))
        throw host::UsageError("--report-directions - and -o - would both write to standard output");
    write.mask_count = masks;
    // Without --seed, two random_device draws make the seed, the first shifted into the upper 32
    // bits; the seed is returned in the result so the same bytes can be rebuilt with --seed.
    if (settings.seed) {
        write.seed = *settings.seed;
    } else {
        std::random_device rd;
        write.seed = (uint64_t{rd()} << 32) ^ rd();
    }

    // The output must not be one of the inputs, and must be writable, before
    // the work starts.
    for (const std::string& path : settings.inputs) host::RefuseSameFile(output, path);
    // Roads files are guarded too, so the output can never replace a file the build still has to
    // read.
    for (const std::string& path : settings.roads) host::RefuseSameFile(output, path);
    host::CheckWritable(output);
    if (!settings.report_directions.empty()) {
        for (const std::string& path : settings.inputs) host::RefuseSameFile(settings.report_directions, path);
        for (const std::string& path : settings.roads) host::RefuseSameFile(settings.report_directions, path);
        // The direction report must also differ from the database itself, or one would overwrite
        // the other.
        host::RefuseSameFile(settings.report_directions, output);
        host::CheckWritable(settings.report_directions);
    }
    for (const std::string& text : settings.attributions) {
        // An empty reason means the attribution text is acceptable; anything else is appended to
        // the usage error.
        const std::string why = host::AttributionProblem(text);
        if (!why.empty()) throw host::UsageError("--attribution " + host::Quoted(text) + " " + why);
    }
    const std::string& sign_key = settings.sign_key;
    if (!sign_key.empty() && host::IsStandardStream(output))
        throw host::UsageError(
            "--sign writes DB.minisig beside the database, and standard output (-o -) has no such place");
    // A password file "-" reads standard input, so "-" is added to the readers to refuse a build
    // that also takes an input from standard input.
    if (!sign_key.empty() && settings.password_file == "-") {
        std::vector<std::string> readers = settings.inputs;
        readers.push_back("-");  // the password's line
        host::RefuseStandardInputTwice(readers);
    }
    // The signature file lands beside the output, so its folder is checked now rather than after a
    // finished build.
    if (!sign_key.empty()) host::CheckWritable(sign::SignaturePath(output));
    // A roads file that cannot be read stops the build before the inputs
    // are read, not after.
    for (const std::string& road : settings.roads) roads::CheckRoadsFile(road, "--roads");
    // The password is asked before the work, not after.
    std::optional<sign::SecretKey> key;
    // Loading the key prompts for its password up front, so the user is not asked after a long
    // build.
    if (!sign_key.empty()) key = LoadSecretKey(sign_key, settings.password_file, "build");

    // The database's temporary file is made before the inputs are read, so
    // that an interrupted build (a signal while a long input is read) is
    // sure to leave nothing behind, and an unwritable folder is found early.
    std::optional<host::AtomicFile> out;
    // Only a real path gets an atomic file; standard output has nothing to stage.
    if (!host::IsStandardStream(output)) out.emplace(output);

    // Collects warnings, echoing them to settings.echo; Count and Messages later feed --strict and
    // the result.
    Diagnostics diag(settings.echo);
    BuildInputs inputs;
    std::size_t read = 0;
    std::vector<Camera> cameras;
    std::vector<DirectionDecision> decisions;
    std::string report;
    // If any step throws, the warnings gathered so far are flushed before the exception goes on,
    // so they print ahead of the refusal that stopped the build.
    try {
        for (const std::string& path : settings.inputs) ReadInput(path, options, &inputs, &diag);
        // The count before direction inference and merging; the merged count in the result is
        // derived from it.
        read = inputs.cameras.size();
        if (!settings.roads.empty()) {
            RoadOptions road_options;
            road_options.files = settings.roads;
            road_options.snap = settings.snap;
            road_options.snap_margin = settings.snap_margin;
            road_options.progress = settings.progress;
            // InferDirections fills in directions on the cameras in inputs, and the report is
            // built from the decisions before MergeDuplicates reshapes the camera list.
            decisions = InferDirections(road_options, &inputs, &diag);
            report = DirectionReportCsv(inputs, decisions);
        }
        cameras = MergeDuplicates(&inputs, &diag);
    } catch (...) {
        diag.Flush();  // the warnings before a refused input, then the refusal
        throw;
    }
    diag.Flush();
    // An empty camera list stops the build before anything is written, naming the box when cameras
    // were dropped for lying outside it.
    if (cameras.empty()) {
        // An empty database is valid but never what was meant; it must
        // not replace a good one.
        throw host::Error(std::string("no cameras in the input") + (inputs.outside_box ? " inside the box" : "") +
                          "; " + output_name + " not written");
    }
    // Under --strict even one warning refuses the output, after all warnings have been printed.
    if (settings.strict && diag.Count() > 0)
        throw host::Error(std::to_string(diag.Count()) + " warning(s) and --strict; " + output_name + " not written");
    // The size and mask count are checked first so that a failure names the output and says it was
    // not written, instead of an exception from the encoder.
    const std::string problem = codec::EncodeProblem(cameras.size(), masks);
    if (!problem.empty()) throw host::Error(problem + "; " + output_name + " not written");
    const std::vector<uint8_t> bytes = codec::EncodeDatabase(cameras, write);
    // A view over the encoded bytes, not a copy; bytes must stay alive while it is used below.
    const std::string_view written(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::string> attribution;
    // Adds an attribution only once, keeping first-seen order; e.g. an --attribution equal to
    // OpenStreetMap's own text is not listed twice.
    auto attribute = [&attribution](const std::string& text) {
        if (std::find(attribution.begin(), attribution.end(), text) == attribution.end()) attribution.push_back(text);
    };
    // OpenStreetMap's attribution comes first whenever any OpenStreetMap data was used, either as
    // input or as roads.
    if (inputs.openstreetmap || !settings.roads.empty()) attribute(host::kOpenStreetMapAttribution);
    for (const std::string& text : settings.attributions) attribute(text);
    if (out) {
        out->Append(written);
        // Commit puts the staged file in place of the output; the attribution file follows it.
        out->Commit();
        // Before the signature, whose default trusted comment repeats it.
        host::WriteAttribution(output, attribution);
    } else {
        // On standard output there is no folder to put DB.attribution in, so the attribution is
        // printed to stderr for the user to keep with the data.
        host::WriteStandardOutput(written);
        if (!attribution.empty())
            std::fprintf(stderr,
                         "camwarn build: standard output has no place beside it for the attribution; show "
                         "it with the database: %s\n",
                         host::AttributionLine(attribution).c_str());
    }
    // Receives null when no --sign key was loaded.
    SignBuiltDatabase(output, bytes, key ? &*key : nullptr, settings.quiet);
    // The direction report is written only after the database, so a failed build leaves no report
    // of decisions that were never used.
    if (!settings.report_directions.empty()) host::WriteOutput(settings.report_directions, report);
    BuildResult result;
    if (!settings.roads.empty()) result.directions = DirectionSummary(decisions, settings.snap);
    result.output = output_name;
    result.cameras = cameras.size();
    result.read = read;
    // Cameras dropped as duplicates, e.g. 120 read and 117 kept gives 3 merged.
    result.merged = read - cameras.size();
    result.outside_box = inputs.outside_box;
    result.masks = masks;
    result.seed = write.seed;
    result.warnings = diag.Messages();
    result.attribution = attribution;
    return result;
}

}  // namespace camwarn::db

namespace camwarn::tool {

// Declares the build options on a CLI11 app, parses them, refuses raw bytes on a terminal, copies
// everything into BuildSettings for BuildDatabase, and prints a one-line summary unless --quiet.
int RunBuild(int argc, char** argv) {
    CLI::App app{"Build a camera database from CSV camera lists and OpenStreetMap files.", "camwarn build"};
    app.footer(std::string(db::kFooter) + "\n" + db::KindTableText());
    std::vector<std::string> input_paths;
    std::string output, stamp_text, bbox_text, columns_text, default_kind = "speed", osm_direction = "facing";
    db::Encoding encoding = db::Encoding::kUtf8;
    std::vector<std::string> kind_maps;
    unsigned masks = 16;
    uint64_t seed = 0;
    bool strict = false, quiet = false, no_progress = false;
    app.add_option("INPUT", input_paths,
                   "Camera lists (CSV) and OpenStreetMap files; - reads standard input (CSV, OpenStreetMap XML or "
                   "PBF by content, or as --input-format says).")
        ->required();
    app.add_option(
           "-o,--output", output,
           "The database file to write (replaced only when the build succeeds); - writes it to standard output.")
        ->required();
    std::string input_format;
    app.add_option("--input-format", input_format,
                   "The format of standard input (-): csv, or an OpenStreetMap format as osmium spells it (osm, pbf, "
                   "opl, o5m, osm.gz, osm.bz2, ...).");
    app.add_option("--stamp", stamp_text, "The 4 bytes handed to the host: 4 ASCII characters or hex:XXXXXXXX.");
    app.add_option("--masks", masks, "How many scrambling masks to write, 0..255 (at least 1 when there are cameras).")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    auto* seed_opt =
        app.add_option("--seed", seed, "Seeds the mask generator: the same input and seed give the same bytes.")
            ->check(CLI::NonNegativeNumber);
    app.add_option("--bbox", bbox_text, "Keep only cameras inside MINLON,MINLAT,MAXLON,MAXLAT (degrees).");
    app.add_option("--columns", columns_text,
                   "The columns of a foreign CSV: lon=COL,lat=COL[,speed=COL][,kind=COL][,direction=COL], COL being a "
                   "header name or a 1-based number.");
    app.add_option("--kind-map", kind_maps,
                   "Maps a category text of the kind column to a kind, as TEXT=KIND (repeatable), or names a file "
                   "of such lines.");
    app.add_option("--default-kind", default_kind, "The kind of the cameras of a foreign CSV without a kind column.")
        ->capture_default_str();
    app.add_option("--osm-direction", osm_direction,
                   "Says what OpenStreetMap's direction=* gives: 'facing' (where the camera looks; travel is opposite) "
                   "or 'travel'.")
        ->check(CLI::IsMember({"facing", "travel"}))
        ->capture_default_str();
    // The transformer's own description would list its table as
    // "ENUM:value in {...}"; the help says it in words.
    app.add_option("--encoding", encoding,
                   "The text encoding of CSV inputs: utf-8 (checked: a byte that is not UTF-8 stops the build with "
                   "its line and offset) or latin1 (ISO 8859-1).")
        ->transform(CLI::CheckedTransformer(std::map<std::string, db::Encoding>{{"utf-8", db::Encoding::kUtf8},
                                                                                {"utf8", db::Encoding::kUtf8},
                                                                                {"latin1", db::Encoding::kLatin1},
                                                                                {"iso-8859-1", db::Encoding::kLatin1}},
                                            CLI::ignore_case)
                        .description(""))
        ->option_text("ENCODING")
        ->default_str("utf-8");
    app.add_flag("--strict", strict, "Fail on any warning (rejected rows, merged duplicates).");
    app.add_flag("-q,--quiet", quiet, "Print warnings and errors only.");
    app.add_flag("--no-progress", no_progress, "Draw no progress indicator on a terminal.");
    std::string sign_key, password_file;
    app.add_option("--sign", sign_key,
                   "Also sign the database with this secret key (writes DB.minisig, as camwarn sign does).");
    app.add_option("--password-file", password_file,
                   "With --sign: read the key's password from this file's first line.");
    std::vector<std::string> roads;
    double snap = 25, snap_margin = 5;
    std::string report_directions;
    app.add_option("--roads", roads,
                   "OpenStreetMap roads (any format osmium reads; repeatable) that give cameras without a "
                   "direction the travel direction of their road; see Directions from roads below.");
    app.add_option("--snap", snap, "With --roads: how many metres a camera may lie from the one-way road it watches.")
        ->capture_default_str();
    app.add_option("--snap-margin", snap_margin,
                   "With --roads: how many metres farther than the nearest road a road of another bearing must be, "
                   "else the camera is left open (ambiguous).")
        ->capture_default_str();
    app.add_option("--report-directions", report_directions,
                   "With --roads: write each camera's decision, way and distance to this CSV file.");
    std::vector<std::string> attributions;
    app.add_option("--attribution", attributions,
                   "What the licence of the CSV inputs asks to be shown with the data (repeatable); recorded in "
                   "DB.attribution beside the database, with OpenStreetMap's own for OpenStreetMap inputs.");
    // A false return from parsing ends the command with the success exit code and no build.
    if (!host::ParseCommandLine(app, argc, argv)) return host::kExitOk;
    // A database is bytes, not text: on a terminal they would be garbage.
    if (host::IsStandardStream(output) && ::isatty(STDOUT_FILENO))
        throw host::UsageError(
            "-o - writes the database's bytes to standard output, which is a terminal; redirect or "
            "pipe it");

    db::BuildSettings settings;
    settings.inputs = input_paths;
    settings.output = output;
    settings.stamp = stamp_text;
    settings.bbox = bbox_text;
    settings.columns = columns_text;
    settings.kind_maps = kind_maps;
    settings.default_kind = default_kind;
    settings.osm_direction = osm_direction;
    settings.encoding = encoding;
    settings.input_format = input_format;
    settings.masks = masks;
    // Only a given --seed is passed on; otherwise BuildDatabase draws a random one.
    if (seed_opt->count() > 0) settings.seed = seed;
    settings.strict = strict;
    settings.sign_key = sign_key;
    settings.password_file = password_file;
    // The progress indicator is off under --quiet as well as under --no-progress.
    settings.progress = !no_progress && !quiet;
    settings.quiet = quiet;
    settings.echo = stderr;
    settings.roads = roads;
    settings.snap = snap;
    settings.snap_margin = snap_margin;
    // The counts say whether either snap option was typed, since the defaults 25 and 5 cannot be
    // told apart from values given explicitly.
    settings.snap_given = app.count("--snap") + app.count("--snap-margin") > 0;
    settings.report_directions = report_directions;
    settings.attributions = attributions;
    const db::BuildResult r = BuildDatabase(settings);
    // The summary goes to stderr so that it never mixes with a database written to standard
    // output.
    if (!quiet) {
        std::fprintf(stderr,
                     "camwarn build: wrote %s: %zu cameras (%zu read, %zu merged, %zu outside the box), %u "
                     "masks, seed %llu, %zu warning(s)\n",
                     r.output.c_str(), r.cameras, r.read, r.merged, r.outside_box, r.masks,
                     static_cast<unsigned long long>(r.seed), r.warnings.size());
        if (!r.directions.empty()) std::fprintf(stderr, "camwarn build: %s\n", r.directions.c_str());
    }
    return 0;
}

}  // namespace camwarn::tool
