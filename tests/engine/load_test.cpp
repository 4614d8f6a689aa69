// The state right after module load, on a freshly loaded copy of the shared
// library: bound by the six export names only, as a host binds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "camwarn/camwarn.h"
#include "db_writer.h"

namespace {

struct Library {
    void* handle = nullptr;
    int32_t (*open)(const uint16_t*);
    int32_t (*verify)();
    void (*stamp)(uint8_t*);
    void (*kinds)(uint8_t, uint8_t);
    AlertReport (*update)(const PositionFix*);
    void (*close)();
};

template <typename F>
void Bind(void* handle, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(f, nullptr) << name;
}

// A copy under a new name is a new module: its state is as loaded.
Library LoadFreshCopy(const std::string& copy) {
    std::string cmd = std::string("cp '") + CAMWARN_SHARED_LIBRARY + "' '" + copy + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    Library lib;
    lib.handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib.handle, nullptr) << dlerror();
    if (!lib.handle) return lib;
    Bind(lib.handle, "b37d22df96d58", lib.open);
    Bind(lib.handle, "c4f38f296f0e5", lib.verify);
    Bind(lib.handle, "d44b127fa60ee", lib.stamp);
    Bind(lib.handle, "e6db6d9435baa", lib.kinds);
    Bind(lib.handle, "f92b8c682e187", lib.update);
    Bind(lib.handle, "g9c2d8c0fff59", lib.close);
    return lib;
}

TEST(LoadTest, StateRightAfterLoad) {
    testdb::TempFile dummy(std::vector<uint8_t>{}, "libcopy.so");
    Library lib = LoadFreshCopy(dummy.path());
    ASSERT_NE(lib.handle, nullptr);

    uint8_t stamp[4] = {1, 2, 3, 4};
    lib.stamp(stamp);
    EXPECT_EQ(stamp[0] | stamp[1] | stamp[2] | stamp[3], 0);
    EXPECT_EQ(lib.verify(), 1);  // empty tables, zero checksum
    PositionFix fix = testdb::Fix(1300000, 5200000, 50, 0);
    AlertReport r = lib.update(&fix);
    EXPECT_EQ(r.tracking | r.speedLimit | r.distance | r.event, 0);

    // Default kind bounds 0..255 admit kinds 0 and 255.
    for (uint8_t kind : {0, 255}) {
        testdb::TempFile db(testdb::Build({{1300000, 5200200, kind, 50, 255}}));
        std::u16string w(db.path().begin(), db.path().end());
        ASSERT_EQ(lib.open(reinterpret_cast<const uint16_t*>(w.c_str())), 1);
        lib.update(&fix);
        r = lib.update(&fix);
        EXPECT_EQ(r.tracking, 1);
        EXPECT_EQ(r.event, kind);
        lib.close();
    }
    // Unloading with a database still open closes it.
    testdb::TempFile db(testdb::Build({}, {}));
    std::u16string w(db.path().begin(), db.path().end());
    ASSERT_EQ(lib.open(reinterpret_cast<const uint16_t*>(w.c_str())), 1);
    EXPECT_EQ(dlclose(lib.handle), 0);
}

}  // namespace
