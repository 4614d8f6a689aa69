// camwarn._camwarn: the engine's six calls for Python.
//
// The engine keeps one state per process, so everything that drives it (an
// Engine, a replay) first takes the process's one EngineClaim.
#include <pybind11/stl.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/error.h"
#include "host/session.h"
#include "load/load.h"
#include "module.h"
#include "sign/verified_file.h"

namespace camwarn::python {

namespace {

// Who drives the engine now.  Not a std::mutex: an Engine may be closed (or
// collected) on another thread than the one that opened it.
struct Claim {
    std::mutex mutex;
    std::condition_variable freed;
    bool held = false;
    std::thread::id owner;
};

Claim& TheClaim() {
    static Claim* claim = new Claim;  // never destroyed: threads may outlive static destruction
    return *claim;
}

}  // namespace

EngineClaim::EngineClaim(Wait wait, const char* who) {
    Claim& c = TheClaim();
    std::unique_lock<std::mutex> lock(c.mutex);
    if (c.held && (wait == Wait::kNo || c.owner == std::this_thread::get_id()))
        throw std::runtime_error(std::string(who) +
                                 ": the camwarn engine is already in use in this process (it keeps one state per "
                                 "process); close the open camwarn.Engine first, or use another process");
    c.freed.wait(lock, [&c] { return !c.held; });
    c.held = true;
    c.owner = std::this_thread::get_id();
    held_ = true;
}

EngineClaim::~EngineClaim() { Release(); }

void EngineClaim::Release() {
    if (!held_) return;
    held_ = false;
    Claim& c = TheClaim();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.held = false;
        c.owner = {};
    }
    c.freed.notify_one();
}

namespace {

// A refusal as camwarn.DatabaseError says it: the file and its first problem.
DatabaseError Refused(const load::UnfitDatabase& e, const std::string& name) {
    return DatabaseError(e.magic() ? name + ": " + e.problems().front()
                                   : name + ": not a camwarn database (no " CAMWARN_MAGIC " magic)");
}

std::vector<sign::PublicKey> TrustedKeys(const std::vector<std::string>& paths) {
    try {
        return sign::ReadTrustedKeys(paths);
    } catch (const sign::SignError& e) {
        throw InputError(e.what());
    }
}

// What open (preparing or opening the database called name) returns, its
// refusals as camwarn.DatabaseError.
template <typename Open>
auto AsDatabaseError(const std::string& name, Open open) -> decltype(open()) {
    try {
        return open();
    } catch (const load::UnfitDatabase& e) {
        throw Refused(e, name);
    } catch (const host::Error& e) {
        throw DatabaseError(e.what());
    }
}

}  // namespace

std::unique_ptr<load::PreparedDatabase> Prepare(const std::string& path, const std::vector<std::string>& trusted_keys) {
    const std::vector<sign::PublicKey> keys = TrustedKeys(trusted_keys);
    return AsDatabaseError(
        path, [&] { return std::make_unique<load::PreparedDatabase>(load::PrepareDatabase(path, keys, {"python"})); });
}

load::Engine Open(const load::PreparedDatabase& database) {
    return AsDatabaseError(database.name(), [&] { return load::OpenEngine(database); });
}

namespace {

class Engine {
   public:
    // The engine reads a sealed copy, as the commands do: the bytes checked
    // (and, with trusted keys, verified) are the bytes it answers from,
    // whatever becomes of the file.
    Engine(const std::string& path, uint8_t lowest, uint8_t highest, const std::vector<std::string>& trusted_keys)
        : claim_(EngineClaim::Wait::kNo, "camwarn.Engine"),
          database_(
              AsDatabaseError(path, [&] { return load::Database(path, TrustedKeys(trusted_keys), {"python"}); })) {
        host::Session::SetKinds(lowest, highest);
    }

    void Close() {
        auto lock = Lock();
        database_.engine().Close();
        claim_.Release();
    }

    bool closed() {
        auto lock = Lock();
        return !database_.engine().is_open();
    }

    bool Verify() {
        auto lock = LockOpen();
        return camwarn_verify() == 1;
    }

    py::bytes Stamp() {
        auto lock = LockOpen();
        uint8_t buf[4];
        camwarn_stamp(buf);
        return py::bytes(reinterpret_cast<const char*>(buf), sizeof buf);
    }

    void SetKinds(uint8_t lowest, uint8_t highest) {
        auto lock = LockOpen();
        host::Session::SetKinds(lowest, highest);
    }

    py::object Update(int64_t valid, int64_t speed, int64_t heading, int64_t lon, int64_t lat) {
        PositionFix fix;
        fix.valid = Checked<uint8_t>(valid, "valid");
        fix.speed = Checked<uint8_t>(speed, "speed");
        fix.heading = Checked<uint16_t>(heading, "heading");
        fix.longitude = Checked<int32_t>(lon, "lon");
        fix.latitude = Checked<int32_t>(lat, "lat");
        AlertReport r;
        {
            auto lock = LockOpen();
            r = camwarn_update(&fix);
        }
        return ReportType()(r.tracking, r.speedLimit, r.distance, r.event);
    }

    // fixes: a C-contiguous one-dimensional array of FIX_DTYPE, whose rows
    // are PositionFix records as they lie in memory.  The loop runs without
    // the GIL.
    py::array UpdateMany(const py::array& fixes) {
        if (!fixes.dtype().equal(py::dtype::of<PositionFix>()) || fixes.ndim() != 1 ||
            !(fixes.flags() & py::array::c_style))
            throw py::type_error("update_many: expected a one-dimensional C-contiguous array of FIX_DTYPE");
        const auto n = static_cast<std::size_t>(fixes.shape(0));
        py::array_t<AlertReport> reports(static_cast<py::ssize_t>(n));
        const auto* in = static_cast<const PositionFix*>(fixes.data());
        AlertReport* out = reports.mutable_data();
        auto lock = LockOpen();
        {
            py::gil_scoped_release unlocked;
            for (std::size_t i = 0; i < n; ++i) out[i] = camwarn_update(&in[i]);
        }
        return std::move(reports);
    }

   private:
    // Calls from several threads take turns.  A thread waiting for its turn
    // lets go of the GIL, which the thread in update_many needs back at the
    // end of its loop.
    std::unique_lock<std::mutex> Lock() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            py::gil_scoped_release unlocked;
            lock.lock();
        }
        return lock;
    }

    std::unique_lock<std::mutex> LockOpen() {
        auto lock = Lock();
        if (!database_.engine().is_open()) throw py::value_error("camwarn.Engine: the engine is closed");
        return lock;
    }

    template <typename T>
    static T Checked(int64_t v, const char* name) {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            throw py::value_error(std::string("update: ") + name + " " + std::to_string(v) + " is outside " +
                                  std::to_string(std::numeric_limits<T>::min()) + ".." +
                                  std::to_string(std::numeric_limits<T>::max()));
        return static_cast<T>(v);
    }

    EngineClaim claim_;  // before database_, which opens the engine
    load::Database database_;
    std::mutex mutex_;
};

}  // namespace

py::object ReportType() {
    static py::object* type = nullptr;  // kept for the life of the process, like the module
    if (!type) {
        type = new py::object(
            py::module_::import("collections")
                .attr("namedtuple")("Report", py::make_tuple("tracking", "speed_limit", "distance", "event")));
        type->attr("__doc__") =
            "The engine's report of one fix: tracking (1 while a camera is tracked), speed_limit (km/h, 0 when "
            "not tracking), distance (closest distance reached, metres, a multiple of 10) and event (0 none, the "
            "camera's kind when announced, 224 near, 225 passed).";
        type->attr("__module__") = "camwarn";
    }
    return *type;
}

void BindEngine(py::module_& m) {
    PYBIND11_NUMPY_DTYPE_EX(PositionFix, valid, "valid", speed, "speed", heading, "heading", longitude, "lon", latitude,
                            "lat");
    PYBIND11_NUMPY_DTYPE_EX(AlertReport, tracking, "tracking", speedLimit, "speed_limit", distance, "distance", event,
                            "event");
    m.attr("FIX_DTYPE") = py::dtype::of<PositionFix>();
    m.attr("REPORT_DTYPE") = py::dtype::of<AlertReport>();
    m.attr("Report") = ReportType();
    m.attr("EVENT_NEAR") = CAMWARN_EVENT_NEAR;
    m.attr("EVENT_PASSED") = CAMWARN_EVENT_PASSED;

    py::class_<Engine>(m, "_Engine", "The engine's six calls; camwarn.Engine documents them.")
        .def(py::init<const std::string&, uint8_t, uint8_t, const std::vector<std::string>&>(), py::arg("path"),
             py::arg("lowest"), py::arg("highest"), py::arg("trusted_keys"))
        .def("close", &Engine::Close)
        .def_property_readonly("closed", &Engine::closed)
        .def("verify", &Engine::Verify)
        .def("stamp", &Engine::Stamp)
        .def("set_kinds", &Engine::SetKinds, py::arg("lowest"), py::arg("highest"))
        .def("update", &Engine::Update, py::arg("valid"), py::arg("speed"), py::arg("heading"), py::arg("lon"),
             py::arg("lat"))
        .def("update_many", &Engine::UpdateMany, py::arg("fixes"));
}

}  // namespace camwarn::python
