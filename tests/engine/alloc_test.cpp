// The engine allocates nothing: open, verify, update and close run with the
// C allocator and operator new counted.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <new>

#include "db_writer.h"

// The glibc allocators themselves, called directly so the replacements below can count each call
// and still allocate without calling themselves again.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
// Counts only while g_counting is set, so allocations made by the test framework and by the setup
// before the engine calls are not counted.
void Count() {
    if (g_counting.load()) g_allocations.fetch_add(1);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    Count();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}
void* operator new(size_t n) {
    Count();
    // A zero-size request asks for one byte, so the pointer returned is non-null and distinct; a
    // failure throws as operator new must.
    void* p = __libc_malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
// free is not replaced, so releases are never counted.
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

TEST(AllocTest, EngineCallsAllocateNothing) {
    std::vector<testdb::Camera> cams;
    for (int i = 0; i < 50; ++i) cams.push_back({1300000 + i, 5199000 + 40 * i, 1, 50, 255, uint8_t(i % 3)});
    testdb::TempFile f(testdb::Build(cams));
    std::u16string w(f.path().begin(), f.path().end());
    std::vector<PositionFix> fixes;
    for (int i = 0; i < 300; ++i) fixes.push_back(testdb::Fix(1300000, 5198000 + 11 * i, 50, 0));
    uint8_t stamp[4];

    // The database file, the UTF-16 path and the fixes are all built before counting starts; only
    // the engine calls up to close are counted.
    g_allocations = 0;
    g_counting = true;
    int32_t opened = camwarn_open(reinterpret_cast<const uint16_t*>(w.c_str()));
    int32_t verified = camwarn_verify();
    camwarn_stamp(stamp);
    camwarn_set_kinds(0, 255);
    int events = 0;
    // Each fix moves 11 units further north along the camera column, so the drive can meet cameras
    // and raise events.
    for (const PositionFix& fix : fixes) events += camwarn_update(&fix).event != 0;
    camwarn_close();
    g_counting = false;

    EXPECT_EQ(opened, 1);
    EXPECT_EQ(verified, 1);
    EXPECT_GT(events, 0);
    EXPECT_EQ(g_allocations.load(), 0);
}
