// Shared by the parts of camwarn's Python module.
#ifndef CAMWARN_PYTHON_MODULE_H
#define CAMWARN_PYTHON_MODULE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "camwarn/camwarn.h"
#include "load/load.h"

namespace camwarn::python {

namespace py = pybind11;

// The module's exceptions, raised in Python as camwarn.Error and its
// subclasses of the same names.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct DatabaseError : Error {
    using Error::Error;
};
struct TrackError : Error {
    using Error::Error;
};
struct InputError : Error {
    using Error::Error;
};

// The right to drive the engine, which keeps one state per process: held by
// an open Engine for its whole life and by a replay while it runs.  With
// kNo, a claim held elsewhere throws std::runtime_error (RuntimeError in
// Python); with kYes the caller waits for it, and must not hold the GIL.
// Waiting on a claim this thread holds itself throws as well.
class EngineClaim {
   public:
    enum class Wait { kNo, kYes };
    EngineClaim(Wait wait, const char* who);
    ~EngineClaim();
    EngineClaim(const EngineClaim&) = delete;
    EngineClaim& operator=(const EngineClaim&) = delete;
    void Release();

   private:
    bool held_ = false;
};

// A database prepared as the command line prepares one
// (load::PrepareDatabase: a sealed copy, its signature, the codec's checks):
// InputError when a trusted key file is not a key, DatabaseError "<path>:
// <first problem>" when the file cannot be read or fails.  No engine.
std::unique_ptr<load::PreparedDatabase> Prepare(const std::string& path, const std::vector<std::string>& trusted_keys);

// The engine opened on a prepared database and verified (load::OpenEngine);
// DatabaseError as above.  Needs the EngineClaim.
load::Engine Open(const load::PreparedDatabase& database);

// camwarn.Report, a named tuple of the four report fields.
py::object ReportType();

void BindEngine(py::module_& m);
void BindTools(py::module_& m);

}  // namespace camwarn::python

#endif
