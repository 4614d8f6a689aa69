// camwarn replay on files that are not recordings: devices and folders are
// refused at once, with a message, instead of being read without end.
#include <gtest/gtest.h>

#include <string>

#include "replay/track.h"

namespace {

TEST(TrackInput, NonFilesAreRefused) {
    for (const char* path : {"/dev/zero", "/dev/urandom", "/dev/null", "/"}) {
        SCOPED_TRACE(path);
        camwarn::replay::Track track;
        std::string error;
        EXPECT_FALSE(camwarn::replay::ReadTrack(path, &track, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_TRUE(track.points.empty());
    }
}

}  // namespace
