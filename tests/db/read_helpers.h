// Reading a camera list given as text, for the tests of the input readers.
#ifndef CAMWARN_TESTS_DB_READ_HELPERS_H
#define CAMWARN_TESTS_DB_READ_HELPERS_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/inputs.h"
#include "host/kinds.h"

namespace camwarn::db::test {

// Writes the text byte for byte under a camwarn_in_ prefix in the gtest temporary folder. The
// stream closes at the end of its statement, before the path is returned.
inline std::string WriteTemp(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + "camwarn_in_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The path is kept beside the results so tests can build the file:line prefixes of expected
// messages.
struct Result {
    BuildInputs inputs;
    Diagnostics diag;
    std::string path;
};

inline Result ReadText(const std::string& name, const std::string& text, const InputOptions& options = {}) {
    Result r;
    r.path = WriteTemp(name, text);
    ReadInput(r.path, options, &r.inputs, &r.diag);
    return r;
}

// Returns the kind code for a name, used as an expected value. The lookup's result is dereferenced
// unchecked, so only names that KindByName knows may be passed.
inline uint8_t Kind(const char* name) { return *host::KindByName(name); }

}  // namespace camwarn::db::test

#endif
