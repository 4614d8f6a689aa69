// camwarn._camwarn: the command line's libraries for Python (track
// readers, replay, kind names), handing out what the commands print.
#include <pybind11/stl.h>
#include <sodium.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "db/database_tools.h"
#include "host/error.h"
#include "host/event_output.h"
#include "host/files.h"
#include "host/kinds.h"
#include "host/overspeed.h"
#include "module.h"
#include "replay/batch.h"
#include "replay/replayer.h"
#include "replay/track.h"

namespace camwarn::python {

namespace {

// One row of camwarn.read_track's array: the fix as the engine gets it,
// with the time of the recorded position.
struct TrackFix {
    double time;  // seconds since 1970-01-01Z when dated, else since midnight UTC; NaN unknown
    bool dated;
    uint8_t valid;
    uint8_t speed;
    uint16_t heading;
    int32_t longitude;
    int32_t latitude;
};

py::object ToPython(const nlohmann::ordered_json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return py::none();
        case nlohmann::json::value_t::boolean:
            return py::bool_(j.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return py::int_(j.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return py::int_(j.get<uint64_t>());
        case nlohmann::json::value_t::number_float:
            return py::float_(j.get<double>());
        case nlohmann::json::value_t::string:
            return py::str(j.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            py::list list;
            for (const auto& item : j) list.append(ToPython(item));
            return std::move(list);
        }
        case nlohmann::json::value_t::object: {
            py::dict dict;
            for (const auto& [key, value] : j.items()) dict[py::str(key)] = ToPython(value);
            return std::move(dict);
        }
        default:
            break;
    }
    throw std::logic_error("unexpected JSON value");
}

// A track as the Python layer hands it over: a local path the reader opens
// itself, or an object with read(size) returning bytes (an open binary file,
// an fsspec file), read in pieces with the GIL taken back for each.
class Source {
   public:
    Source(py::object source, std::string name) : object_(std::move(source)), name_(std::move(name)) {
        if (py::isinstance<py::str>(object_)) path_ = object_.cast<std::string>();
    }
    const std::string& name() const { return name_; }
    bool is_path() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // The chunk reader over the object; a Python exception's text is kept
    // for the track's error.
    replay::ChunkReader Reader() {
        return [this](char* buf, std::size_t size) -> long {
            py::gil_scoped_acquire locked;
            try {
                const py::object chunk = object_.attr("read")(size);
                if (!py::isinstance<py::bytes>(chunk) && !py::isinstance<py::bytearray>(chunk))
                    throw py::type_error("read() returned " +
                                         std::string(py::str(py::type::of(chunk).attr("__name__"))) +
                                         ", not bytes (open the file in binary mode)");
                const std::string bytes = chunk.cast<std::string>();
                if (bytes.size() > size) throw py::value_error("read() returned more bytes than asked for");
                std::memcpy(buf, bytes.data(), bytes.size());
                return static_cast<long>(bytes.size());
            } catch (py::error_already_set& e) {
                failure_ = e.what();
            } catch (const std::exception& e) {
                failure_ = e.what();
            }
            errno = EIO;
            return -1;
        };
    }
    // The error of a failed read, in the readers' words, with the Python
    // exception's text when one was raised.
    std::string Explain(const std::string& error) const {
        if (failure_.empty()) return error;
        return name_ + ": cannot read track: " + failure_;
    }

   private:
    py::object object_;
    std::string name_, path_;
    std::string failure_;
};

std::vector<Source> Sources(const py::list& sources, const std::vector<std::string>& names) {
    if (names.size() != sources.size()) throw py::value_error("one name per track");
    std::vector<Source> out;
    out.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(sources[i], names[i]);
    return out;
}

py::tuple ReadTrack(const py::object& source, const std::string& name) {
    Source track(source, name);
    replay::TrackInfo info;
    std::vector<TrackFix> rows;
    {
        py::gil_scoped_release unlocked;
        host::FixBuilder builder;
        std::string error;
        const replay::FixSink sink = [&](const replay::TrackPoint& p) {
            const PositionFix f = builder.Build(p.obs);
            rows.push_back({p.time.seconds, p.time.has_date, f.valid, f.speed, f.heading, f.longitude, f.latitude});
        };
        const bool ok = track.is_path() ? replay::ReadTrack(track.path(), sink, &info, &error)
                                        : replay::ReadTrack(track.name(), track.Reader(), sink, &info, &error);
        if (!ok) throw TrackError(track.Explain(error));
    }
    py::array_t<TrackFix> array(static_cast<py::ssize_t>(rows.size()));
    if (!rows.empty()) std::memcpy(array.mutable_data(), rows.data(), rows.size() * sizeof(TrackFix));
    return py::make_tuple(std::move(array), info.warnings, info.skipped);
}

// A database prepared for replays (Prepare): a sealed copy, its
// signature checked against the trusted keys (when any) and the codec's
// checks passed.  Each replay opens the engine on the copy, so the bytes
// checked are the bytes replayed whatever becomes of the file; a Dask worker
// keeps one for a whole batch.
class Database {
   public:
    Database(const std::string& path, const std::vector<std::string>& trusted_keys) : name_(path) {
        py::gil_scoped_release unlocked;
        prepared_ = Prepare(path, trusted_keys);
        const std::vector<uint8_t>& bytes = prepared_->bytes();
        unsigned char hash[32];
        crypto_generichash(hash, sizeof hash, bytes.data(), bytes.size(), nullptr, 0);
        static const char kHex[] = "0123456789abcdef";
        for (unsigned char c : hash) digest_ += {kHex[c >> 4], kHex[c & 15]};
    }
    const std::string& name() const { return name_; }
    const load::PreparedDatabase& prepared() const { return *prepared_; }
    // BLAKE2b-256 of the bytes replayed, in hex (hashlib.blake2b(digest_size=32)).
    const std::string& digest() const { return digest_; }

   private:
    std::string name_, digest_;
    std::unique_ptr<load::PreparedDatabase> prepared_;
};

// What one track gave: its events and summary, or why it could not be read.
struct TrackResult {
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    nlohmann::ordered_json summary;  // null when the track could not be read
    std::vector<std::string> warnings;
    std::string error;
};

// What the Python package makes of each track of a batch: its events and
// summary as the JSON Lines output's objects.  An unreadable track throws
// TrackError, or with keep_going is reported in its result.
class PythonTracks : public replay::BatchHandler {
   public:
    PythonTracks(const std::vector<Source>& sources, bool keep_going)
        : sources_(sources), results_(sources.size()), keep_going_(keep_going) {}

    std::string Finish(std::size_t index, const replay::ReplayRun& run, const replay::TrackOutcome& o) override {
        const Source& track = sources_[index];
        TrackResult& result = results_[index];
        result.warnings = o.warnings;
        // A track cut off by a read error keeps the events before it, as
        // the command line prints them, but has no summary.
        for (const host::FixResult& r : run.events)
            for (nlohmann::ordered_json& j : host::EventJsonObjects(r, track.name(), false))
                result.events.push_back(std::move(j));
        if (o.status == replay::ReplayStatus::kOk)
            result.summary = host::SummaryJson(run.summary, track.name());
        else
            result.error = track.Explain(o.error);
        return {};
    }
    void Emit(std::size_t index, const replay::TrackOutcome& o, const std::string&) override {
        if (o.status == replay::ReplayStatus::kDatabaseError) throw DatabaseError(o.error);
        if (o.status == replay::ReplayStatus::kTrackError && !keep_going_) throw TrackError(results_[index].error);
    }
    const std::vector<TrackResult>& results() const { return results_; }

   private:
    const std::vector<Source>& sources_;
    std::vector<TrackResult> results_;
    bool keep_going_;
};

// Replays the tracks in turn as `camwarn replay` does (replay::ReplayBatch
// in this process), each against a freshly opened engine on the prepared
// database; `caller` names the Python function in a wait for the engine.
void RunBatch(const Database& db, std::vector<Source>& tracks, PythonTracks* handler, uint8_t lowest, uint8_t highest,
              unsigned tolerance_kmh, const char* caller) {
    std::vector<replay::BatchTrack> batch;
    batch.reserve(tracks.size());
    for (Source& track : tracks)
        batch.push_back(
            {track.is_path() ? track.path() : track.name(), track.is_path() ? replay::ChunkReader{} : track.Reader()});
    py::gil_scoped_release unlocked;
    EngineClaim claim(EngineClaim::Wait::kYes, caller);
    host::Session::SetKinds(lowest, highest);
    load::Engine engine = Open(db.prepared());
    replay::BatchOptions options;
    options.replay.tolerance_kmh = tolerance_kmh;
    replay::ReplayBatch(&engine, batch, options, handler);
}

py::list ReplayTracks(const Database& db, const py::list& sources, const std::vector<std::string>& names,
                      uint8_t lowest, uint8_t highest, unsigned tolerance_kmh, bool keep_going) {
    std::vector<Source> tracks = Sources(sources, names);
    PythonTracks handler(tracks, keep_going);
    RunBatch(db, tracks, &handler, lowest, highest, tolerance_kmh, "camwarn.replay");
    py::list out;
    for (const TrackResult& r : handler.results())
        out.append(py::make_tuple(ToPython(r.events), ToPython(r.summary), r.warnings,
                                  r.error.empty() ? py::object(py::none()) : py::str(r.error)));
    return out;
}

// The tracks' results as frame columns, one entry per key of `keys` (name
// -> values), from the objects the JSON Lines output writes: texts and times
// as lists of str or None (each distinct text one str object), numbers as
// arrays of the key's type, and a nullable integer as (values, missing).
// A Dask task builds its partitions from these without a dict per row.
class Columns {
   public:
    explicit Columns(const std::vector<host::JsonKey>& keys) : keys_(keys) {}
    void Add(const nlohmann::ordered_json& row) { rows_.push_back(&row); }

    py::dict Take() const {
        py::dict out;
        for (const host::JsonKey& key : keys_) {
            const std::string name(key.name);
            if (key.type == "text" || key.type == "time")
                out[py::str(name)] = Texts(name);
            else if (key.type == "float64")
                out[py::str(name)] = Floats(name);
            else if (key.type == "uint8")
                out[py::str(name)] = Integers<uint8_t>(name, key.nullable);
            else if (key.type == "uint16")
                out[py::str(name)] = Integers<uint16_t>(name, key.nullable);
            else if (key.type == "uint64")
                out[py::str(name)] = Integers<uint64_t>(name, key.nullable);
            else if (key.type == "int16")
                out[py::str(name)] = Integers<int16_t>(name, key.nullable);
            else if (key.type == "int32")
                out[py::str(name)] = Integers<int32_t>(name, key.nullable);
            else
                throw std::logic_error("no column for a key of type " + std::string(key.type));
        }
        return out;
    }

   private:
    // The row's value of the key; null when the row leaves it out.
    static const nlohmann::ordered_json* Value(const nlohmann::ordered_json& row, const std::string& name) {
        const auto it = row.find(name);
        return it == row.end() || it->is_null() ? nullptr : &*it;
    }
    py::list Texts(const std::string& name) const {
        py::list values(rows_.size());
        std::unordered_map<std::string, py::str> seen;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const nlohmann::ordered_json* v = Value(*rows_[i], name);
            if (v == nullptr) {
                values[i] = py::none();
                continue;
            }
            const std::string& text = v->get_ref<const std::string&>();
            auto it = seen.find(text);
            if (it == seen.end()) it = seen.emplace(text, py::str(text)).first;
            values[i] = it->second;
        }
        return values;
    }
    py::array_t<double> Floats(const std::string& name) const {
        py::array_t<double> values(static_cast<py::ssize_t>(rows_.size()));
        double* out = values.mutable_data();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const nlohmann::ordered_json* v = Value(*rows_[i], name);
            out[i] = v == nullptr ? std::numeric_limits<double>::quiet_NaN() : v->get<double>();
        }
        return values;
    }
    template <typename T>
    py::object Integers(const std::string& name, bool nullable) const {
        py::array_t<T> values(static_cast<py::ssize_t>(rows_.size()));
        py::array_t<bool> missing(static_cast<py::ssize_t>(rows_.size()));
        T* out = values.mutable_data();
        bool* gaps = missing.mutable_data();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const nlohmann::ordered_json* v = Value(*rows_[i], name);
            gaps[i] = v == nullptr;
            out[i] = v == nullptr ? T{} : v->get<T>();
        }
        if (nullable) return py::make_tuple(std::move(values), std::move(missing));
        return std::move(values);
    }

    const std::vector<host::JsonKey>& keys_;
    std::vector<const nlohmann::ordered_json*> rows_;
};

// The summary of a track that could not be read: its name, no time, every
// count 0.
nlohmann::ordered_json UnreadSummary(const std::string& name) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const host::JsonKey& key : host::SummaryJsonKeys()) {
        const std::string k(key.name);
        if (key.type == "text")
            j[k] = name;
        else if (key.type == "time")
            j[k] = nullptr;
        else if (key.type == "float64")
            j[k] = 0.0;
        else
            j[k] = 0;
    }
    return j;
}

// ReplayTracks for a Dask task: every track's result kept (an unreadable
// one has its error and a summary of zeros), given as (event columns,
// summary columns, [warnings], [error or None]).
py::tuple ReplayColumns(const Database& db, const py::list& sources, const std::vector<std::string>& names,
                        uint8_t lowest, uint8_t highest, unsigned tolerance_kmh) {
    std::vector<Source> tracks = Sources(sources, names);
    PythonTracks handler(tracks, true);
    RunBatch(db, tracks, &handler, lowest, highest, tolerance_kmh, "camwarn.dask");
    Columns events(host::EventJsonKeys()), summaries(host::SummaryJsonKeys());
    std::vector<nlohmann::ordered_json> unread;
    unread.reserve(tracks.size());
    py::list warnings, errors;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackResult& r = handler.results()[i];
        for (const nlohmann::ordered_json& event : r.events) events.Add(event);
        if (r.summary.is_null()) {
            unread.push_back(UnreadSummary(tracks[i].name()));
            summaries.Add(unread.back());
        } else {
            summaries.Add(r.summary);
        }
        warnings.append(r.warnings);
        errors.append(r.error.empty() ? py::object(py::none()) : py::str(r.error));
    }
    return py::make_tuple(events.Take(), summaries.Take(), warnings, errors);
}

// camwarn.build: the options come as the command line's texts
// (camwarn/_tools.py converts them), checked where camwarn build checks them.
py::dict Build(const std::vector<std::string>& inputs, const std::string& output, const py::dict& options) {
    db::BuildSettings settings;
    settings.inputs = inputs;
    settings.output = output;
    settings.quiet = true;  // the result says what was written
    for (const auto& [key, value] : options) {
        const std::string name = py::cast<std::string>(key);
        try {
            if (name == "stamp")
                settings.stamp = py::cast<std::string>(value);
            else if (name == "bbox")
                settings.bbox = py::cast<std::string>(value);
            else if (name == "columns")
                settings.columns = py::cast<std::string>(value);
            else if (name == "kind_map")
                settings.kind_maps = py::cast<std::vector<std::string>>(value);
            else if (name == "default_kind")
                settings.default_kind = py::cast<std::string>(value);
            else if (name == "osm_direction")
                settings.osm_direction = py::cast<std::string>(value);
            else if (name == "masks")
                settings.masks = py::cast<unsigned>(value);
            else if (name == "seed")
                settings.seed = py::cast<uint64_t>(value);
            else if (name == "strict")
                settings.strict = py::cast<bool>(value);
            else
                throw py::type_error("build: unknown option " + name);
        } catch (const py::cast_error&) {
            // A negative or too large number, say: a bad value, as on the command line.
            throw py::value_error("build: " + name + " " + py::str(value).cast<std::string>() + " is out of range");
        }
    }
    db::BuildResult r;
    {
        py::gil_scoped_release release;
        r = db::BuildDatabase(settings);
    }
    py::dict result;
    result["output"] = r.output;
    result["cameras"] = r.cameras;
    result["read"] = r.read;
    result["merged"] = r.merged;
    result["outside_box"] = r.outside_box;
    result["masks"] = r.masks;
    result["seed"] = r.seed;
    result["warnings"] = r.warnings;
    return result;
}

// camwarn.info: camwarn info --json's object; a file that cannot be read
// at all is a DatabaseError, a database with problems is described.  The
// report has the engine verify the file, so it takes its turn on the engine.
py::object Info(const std::string& path) {
    nlohmann::ordered_json j;
    {
        py::gil_scoped_release unlocked;
        EngineClaim claim(EngineClaim::Wait::kYes, "camwarn.info");
        try {
            j = db::DatabaseInfo(path);
        } catch (const host::Error& e) {
            throw DatabaseError(e.what());
        }
    }
    return ToPython(j);
}

py::tuple ParseKinds(const std::string& text) {
    const host::KindRange range = host::ParseKindRange(text);  // a usage Error: ValueError
    return py::make_tuple(range.lowest, range.highest);
}

py::dict KindTable() {
    py::dict table;
    std::size_t n = 0;
    const host::KindInfo* kinds = host::Kinds(&n);
    for (std::size_t i = 0; i < n; ++i) table[py::str(std::string(kinds[i].name))] = kinds[i].kind;
    return table;
}

// [(name, type, nullable)] of a key list of the JSON Lines output.
py::list KeyTable(const std::vector<host::JsonKey>& keys) {
    py::list table;
    for (const host::JsonKey& k : keys)
        table.append(py::make_tuple(std::string(k.name), std::string(k.type), k.nullable));
    return table;
}

}  // namespace

void BindTools(py::module_& m) {
    PYBIND11_NUMPY_DTYPE_EX(TrackFix, time, "time", dated, "dated", valid, "valid", speed, "speed", heading, "heading",
                            longitude, "lon", latitude, "lat");
    m.attr("TRACK_DTYPE") = py::dtype::of<TrackFix>();
    m.attr("DEFAULT_TOLERANCE_KMH") = host::kDefaultToleranceKmh;
    // The keys of replay's events and summaries, from the list the JSON
    // Lines writer writes them from: the package's frame columns.
    m.attr("EVENT_KEYS") = KeyTable(host::EventJsonKeys());
    m.attr("SUMMARY_KEYS") = KeyTable(host::SummaryJsonKeys());
    m.def("read_track", &ReadTrack, py::arg("source"), py::arg("name"),
          "(fixes, warnings, skipped) of a track (a path, or an object with read(size)); camwarn.read_track "
          "documents it.");
    py::class_<Database>(m, "_Database", "A database prepared for replays: sealed, signature and checks passed.")
        .def(py::init<const std::string&, const std::vector<std::string>&>(), py::arg("path"), py::arg("trusted_keys"))
        .def_property_readonly("name", &Database::name)
        .def_property_readonly("digest", &Database::digest);
    m.def("replay_tracks", &ReplayTracks, py::arg("db"), py::arg("sources"), py::arg("names"), py::arg("lowest"),
          py::arg("highest"), py::arg("tolerance_kmh"), py::arg("keep_going"),
          "[(events, summary, warnings, error)] per track; camwarn.replay documents it.");
    m.def("replay_columns", &ReplayColumns, py::arg("db"), py::arg("sources"), py::arg("names"), py::arg("lowest"),
          py::arg("highest"), py::arg("tolerance_kmh"),
          "(event columns, summary columns, [warnings], [error]) of the tracks, for camwarn.dask's partitions.");
    m.def("build", &Build, py::arg("inputs"), py::arg("output"), py::arg("options"),
          "What camwarn build wrote, as a dict; camwarn.build documents it.");
    m.def("info", &Info, py::arg("path"), "camwarn info --json's object as a dict; camwarn.info documents it.");
    m.def("parse_kinds", &ParseKinds, py::arg("text"), "(lowest, highest) of 'LO-HI' or 'K', numbers or kind names.");
    m.def("kinds", &KindTable, "Every kind name and its number.");
}

}  // namespace camwarn::python
