// camwarn._camwarn: the compiled part of the camwarn Python package.  The
// package's Python modules hold the documented API; this one holds what
// must run in C++ (the engine, the libraries of the command line).
#include "module.h"

#include "camwarn/version.h"
#include "host/error.h"

namespace camwarn::python {
namespace {

void BindErrors(py::module_& m) {
    auto& error = py::register_exception<Error>(m, "Error", PyExc_Exception);
    error.attr("__doc__") = "Base of the errors camwarn raises about its inputs.";
    auto& database = py::register_exception<DatabaseError>(m, "DatabaseError", error);
    database.attr("__doc__") =
        "A camera database that cannot be opened or fails the engine's verification; the message gives the file "
        "and its first problem.";
    auto& track = py::register_exception<TrackError>(m, "TrackError", error);
    track.attr("__doc__") = "A track that cannot be read: missing, or neither NMEA 0183 nor GPX.";
    auto& input = py::register_exception<InputError>(m, "InputError", error);
    input.attr("__doc__") = "An input of a database build that is refused as a whole, or a build that fails.";
    for (py::handle e : {py::handle(error), py::handle(database), py::handle(track), py::handle(input)})
        e.attr("__module__") = "camwarn";
    // The tools' own errors: bad settings (the command line's usage errors)
    // are bad arguments here; anything else refused an input.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const camwarn::host::Error& e) {
            if (e.exit_code() == camwarn::host::kExitUsage) {
                PyErr_SetString(PyExc_ValueError, e.what());
                return;
            }
            PyErr_SetString(py::handle(py::module_::import("camwarn._camwarn").attr("InputError")).ptr(), e.what());
        }
    });
}

}  // namespace
}  // namespace camwarn::python

PYBIND11_MODULE(_camwarn, m) {
    m.doc() = "The compiled part of camwarn: the engine and the command line's libraries.";
    m.attr("__version__") = CAMWARN_VERSION;  // the one version, from the build
    camwarn::python::BindErrors(m);
    camwarn::python::BindEngine(m);
    camwarn::python::BindTools(m);
}
