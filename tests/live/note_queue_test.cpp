// The operator's notes: a stalled standard error never holds up whoever
// adds a note; what does not fit is counted and said once the file takes
// lines again.
#include "live/note_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace camwarn::live {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    std::string ReadAll() {
        ::close(fds[1]);
        fds[1] = -1;
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(NoteQueue, WritesLinesInOrderWithThePrefix) {
    Pipe p;
    {
        NoteQueue notes(p.fds[1], "camwarn live: ");
        notes.Add("one");
        notes.Add("two");
        EXPECT_TRUE(notes.Flush(std::chrono::seconds(10)));
        EXPECT_EQ(notes.dropped(), 0u);
    }
    EXPECT_EQ(p.ReadAll(), "camwarn live: one\ncamwarn live: two\n");
}

// Nobody reads the pipe: its buffer fills, the writer waits in write(), and
// the queue fills behind it.  Adding goes on regardless (the test would
// hang otherwise); once the pipe is read the notes that were kept arrive in
// order, followed by how many were dropped.
TEST(NoteQueue, AStalledFileDropsAndCountsInsteadOfBlocking) {
    Pipe p;
    const std::string filler(4000, 'x');  // 20 lines fill a 64 KiB pipe
    const int added = 5000;
    uint64_t dropped = 0;
    std::string out;
    {
        NoteQueue notes(p.fds[1], "n: ");
        for (int i = 0; i < added; ++i) notes.Add(std::to_string(i) + " " + filler.substr(0, 1000));
        EXPECT_FALSE(notes.Flush(std::chrono::milliseconds(50)));
        dropped = notes.dropped();
        EXPECT_GE(dropped, static_cast<uint64_t>(added) - 3 * NoteQueue::kCapacity);
        // Reading the pipe lets the writer go on; the queue's end waits for it.
        const int reader = ::dup(p.fds[0]);
        std::thread drain([reader, &out] {
            char buf[65536];
            for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
            ::close(reader);
        });
        EXPECT_TRUE(notes.Flush(std::chrono::seconds(10)));
        ::close(p.fds[1]);
        p.fds[1] = -1;
        ::close(p.fds[0]);
        p.fds[0] = -1;
        drain.join();
    }
    // Every drop is reported: the counts said add up to the count kept.
    const std::string said = " notes dropped: standard error was not keeping up\n";
    uint64_t reported = 0;
    std::size_t reports = 0;
    for (std::size_t at = out.find(said); at != std::string::npos; at = out.find(said, at + 1)) {
        const std::size_t start = out.rfind("n: ", at) + 3;
        reported += std::stoull(out.substr(start, at - start));
        ++reports;
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(reported, dropped);
    EXPECT_EQ(Count(out, "\n"), added - dropped + reports);
    EXPECT_EQ(out.rfind("n: 0 ", 0), 0u) << out.substr(0, 100);  // the first line was kept
}

TEST(NoteQueue, CutsLongLines) {
    Pipe p;
    {
        NoteQueue notes(p.fds[1], "");
        notes.Add(std::string(5000, 'a'));
    }
    EXPECT_EQ(p.ReadAll(), std::string(NoteQueue::kMaxLineBytes, 'a') + "...\n");
}

}  // namespace
}  // namespace camwarn::live
