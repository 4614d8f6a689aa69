// Shared by the parts of camwarn's Python module.
#ifndef CAMWARN_PYTHON_MODULE_H
#define CAMWARN_PYTHON_MODULE_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "camwarn/camwarn.h"
#include "host/session.h"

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

// Opens a database for the session and has the engine verify it; throws
// DatabaseError with the file and its first problem when it will not open
// or fails verification, leaving the engine closed.  Messages name the file
// as name (a sealed copy's /proc path means nothing to the caller), path
// when name is empty.  Needs the EngineClaim.
void OpenVerified(host::Session* session, const std::string& path, const std::string& name = "");

// "<name>: <first problem>" of the file at path: the codec's conformance
// checks, else the checksum.
std::string FirstDatabaseProblem(const std::string& path, const std::string& name);

// camwarn.Report, a named tuple of the four report fields.
py::object ReportType();

void BindEngine(py::module_& m);
void BindTools(py::module_& m);

}  // namespace camwarn::python

#endif
