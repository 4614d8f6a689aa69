// camwarn live without gpsd: TPV to fix, server addresses, kind ranges,
// reconnection delays, spoken words.  The gpsd side is tested end to end by
// live_gpsd_test.py.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/spoken.h"
#include "live/dashboard.h"
#include "live/gpsd_link.h"
#include "live/live_options.h"
#include "live/speech.h"
#include "live/tpv.h"

namespace camwarn::live {
namespace {

// The fields of want follow the order given in the comment beside it; latitude and longitude are
// whole units of 1e-5 degree.
struct TpvCase {
    const char* what;
    Tpv tpv;
    PositionFix want;  // valid, speed, heading, longitude, latitude
};

// One builder across the table: rows without a usable track, and rows
// without a fix, keep the heading of the row before.
TEST(TpvToFix, ConvertsInOrder) {
    // Worked rows: 13.89 m/s × 3.6 = 50.004, which gives 50 km/h. 70.8 m/s gives 254.88, rounding
    // to 255; 70.69 m/s gives 254.484, rounding to 254. -45.876543 × 1e5 = -4587654.3, giving
    // -4587654. -0.000006 gives -0.6, which rounds to -1. 1 m/s gives 3.6, which rounds to 4. A
    // track of 359.5 rounds to 360 and wraps to 0.
    const TpvCase cases[] = {
        {"mode 0: not seen, track ignored", {0, 46.2, 6.9, 10.0, 30.0}, {0, 36, 0, 0, 0}},
        {"mode 1: no fix, position ignored", {1, 46.2, 6.9, 0.0, NAN}, {0, 0, 0, 0, 0}},
        {"mode 2 fix", {2, 46.2, 6.9, 13.89, 30.4}, {1, 50, 30, 690000, 4620000}},
        {"mode 3, coordinates rounded", {3, -45.876543, 170.123456, 13.89, 29.5}, {1, 50, 30, 17012346, -4587654}},
        {"no track keeps the heading", {3, 46.2, 6.9, 13.89, NAN}, {1, 50, 30, 690000, 4620000}},
        {"no speed is 0 km/h", {3, 46.2, 6.9, NAN, NAN}, {1, 0, 30, 690000, 4620000}},
        {"track 359.5 rounds to 0", {3, 46.2, 6.9, 13.89, 359.5}, {1, 50, 0, 690000, 4620000}},
        {"track 359.4", {3, 46.2, 6.9, 13.89, 359.4}, {1, 50, 359, 690000, 4620000}},
        {"speed clamped to 255 km/h", {3, 46.2, 6.9, 100.0, 90.0}, {1, 255, 90, 690000, 4620000}},
        {"70.8 m/s is 254.88 km/h", {3, 46.2, 6.9, 70.8, 90.0}, {1, 255, 90, 690000, 4620000}},
        {"70.69 m/s is 254.48 km/h", {3, 46.2, 6.9, 70.69, 90.0}, {1, 254, 90, 690000, 4620000}},
        {"mode 2 without latitude", {2, NAN, 6.9, 13.89, 180.0}, {0, 50, 90, 0, 0}},
        {"mode 3 without longitude", {3, 46.2, NAN, 13.89, 180.0}, {0, 50, 90, 0, 0}},
        {"west and south", {3, -0.000004, -0.000006, 1.0, 180.0}, {1, 4, 180, -1, 0}},
        {"latitude 999 is no position", {3, 999.0, 6.9, 13.89, 90.0}, {0, 50, 180, 0, 0}},
        {"latitude just past the pole", {3, 90.000001, 6.9, 13.89, 90.0}, {0, 50, 180, 0, 0}},
        {"longitude past the antimeridian", {2, 46.2, -180.5, 13.89, 90.0}, {0, 50, 180, 0, 0}},
        {"infinite latitude", {3, INFINITY, 6.9, 13.89, 90.0}, {0, 50, 180, 0, 0}},
        {"the poles and the antimeridian are places", {3, -90.0, 180.0, 13.89, 90.0}, {1, 50, 90, 18000000, -9000000}},
    };
    // Because one builder serves every row, the order matters. Rows without a position keep the
    // earlier heading: "mode 2 without latitude" gives 90 from the row before, not its own 180.
    host::FixBuilder builder;
    for (const TpvCase& c : cases) {
        SCOPED_TRACE(c.what);
        PositionFix got = builder.Build(ObservationFromTpv(c.tpv));
        EXPECT_EQ(got.valid, c.want.valid);
        EXPECT_EQ(got.speed, c.want.speed);
        EXPECT_EQ(got.heading, c.want.heading);
        // Coordinates are compared only for rows with a position; other rows are checked on valid,
        // speed and heading alone.
        if (c.want.valid == 1) {
            EXPECT_EQ(got.longitude, c.want.longitude);
            EXPECT_EQ(got.latitude, c.want.latitude);
        }
    }
}

// A time equal to the last known one is a repeat, even across a NaN in between. A NaN time never
// is, and a time going back (100 after 101) is new.
TEST(RepeatFilter, PassesEachEpochOnce) {
    struct Case {
        double time;
        bool repeat;
    } cases[] = {
        {NAN, false},  {NAN, false},   {100.0, false}, {100.0, true},  {100.0, true}, {NAN, false},
        {100.0, true}, {101.0, false}, {100.0, false}, {100.5, false}, {100.5, true},
    };
    RepeatFilter filter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        Tpv t;
        t.time = c.time;
        EXPECT_EQ(filter.IsRepeat(t), c.repeat);
    }
}

TEST(TpvToFix, Time) {
    Tpv t;
    // A default Tpv carries no time, so no timestamp is known.
    EXPECT_FALSE(TimestampFromTpv(t).known());
    t.time = 1797069600.25;
    host::Timestamp ts = TimestampFromTpv(t);
    EXPECT_TRUE(ts.has_date);
    // The seconds keep their fraction exactly, and a date counts as known.
    EXPECT_EQ(ts.seconds, 1797069600.25);
}

// A missing port means 2947, an empty host means localhost, an IPv6 address sits in brackets, and
// leading zeros are dropped from the port.
TEST(Server, Parses) {
    struct Case {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"gps.local", "gps.local", "2947"}, {"gps.local:3000", "gps.local", "3000"},
        {":3000", "localhost", "3000"},     {"127.0.0.1:65535", "127.0.0.1", "65535"},
        {"[::1]", "::1", "2947"},           {"[::1]:2948", "::1", "2948"},
        {"host:02947", "host", "2947"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Server s;
        std::string error;
        ASSERT_TRUE(ParseServer(c.text, &s, &error)) << error;
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.port, c.port);
    }
    Server v6;
    std::string error;
    ASSERT_TRUE(ParseServer("[::1]:2948", &v6, &error));
    // ToString puts the brackets back around an IPv6 host.
    EXPECT_EQ(v6.ToString(), "[::1]:2948");
}

TEST(Server, Rejects) {
    // Each is refused: an empty port, 0, a port above 65535, non-digits, a bare IPv6 address, an
    // unclosed or empty bracket, trailing text and six digits.
    for (const char* text :
         {"host:", "host:0", "host:65536", "host:12a", "::1", "[::1", "[]:2947", "[::1]x", "host:123456"}) {
        SCOPED_TRACE(text);
        Server s;
        std::string error;
        EXPECT_FALSE(ParseServer(text, &s, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Backoff, DoublesUpToTheCeilingAndStartsOverAfterASuccess) {
    Backoff b(0.25, 5.0);
    std::vector<double> got;
    for (int i = 0; i < 7; ++i) got.push_back(b.Next());
    // 0.25 doubles to 4; the next value, 8, is held at the 5.0 ceiling.
    EXPECT_EQ(got, (std::vector<double>{0.25, 0.5, 1, 2, 4, 5, 5}));
    b.Reset();
    EXPECT_EQ(b.Next(), 0.25);
}

TEST(Options, Rejects) {
    const std::vector<std::vector<const char*>> cases = {
        {"live"},          // no --db
        {"live", "--db"},  // no value
        {"live", "--db", "x", "--format", "xml"},
        {"live", "--db", "x", "--exit-after", "0"},
        {"live", "--db", "x", "--exit-after", "-3"},
        {"live", "--db", "x", "--timeout", "0"},
        {"live", "--db", "x", "--timeout", "soon"},
        {"live", "--db", "x", "--say=maybe"},  // a flag takes true/false, yes/no, 1/0
        {"live", "--db", "x", "--server", "h:99999"},
        {"live", "--db", "x", "extra"},
        {"live", "--db", "x", "--tolerance", "256"},
        {"live", "--db", "x", "--tolerance", "-1"},
        {"live", "--db", "x", "--http", "8080"},   // a port needs its colon
        {"live", "--db", "x", "--http", "[::1]"},  // and a port
        {"live", "--db", "x", "--http", "1.2.3.4:65536"},
        {"live", "--db", "x", "--http", "0.0.0.0:8080"},  // beyond loopback without a folder for the token
        {"live", "--db", "x", "--config", "/nonexistent/live.conf"},
        {"live", "--db", "x", "--config"},
        {"live", "--db", "x", "--app", "web/app"},  // the app is served beside the dashboard: --http too
    };
    // A successful return from ParseOptions counts as a failure; each case must throw a usage
    // error with a message. The arguments are joined only for the trace.
    for (const auto& argv : cases) {
        std::vector<char*> args;
        std::string joined;
        for (const char* a : argv) {
            args.push_back(const_cast<char*>(a));
            joined += std::string(a) + " ";
        }
        SCOPED_TRACE(joined);
        Options o;
        try {
            ParseOptions(static_cast<int>(args.size()), args.data(), &o);
            ADD_FAILURE() << "accepted";
        } catch (const host::Error& e) {
            EXPECT_EQ(e.exit_code(), host::kExitUsage);
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}

TEST(Options, Accepts) {
    // This mixes the "--opt=value" and "--opt value" forms and the bare flags --all and --say; 13
    // is the count of entries.
    const char* argv[] = {"live",  "--db",  "c.db",  "--server=[::1]:3000", "--kinds", "2-4",          "--format",
                          "jsonl", "--all", "--say", "--exit-after",        "12",      "--timeout=2.5"};
    Options o;
    ASSERT_TRUE(ParseOptions(13, const_cast<char**>(argv), &o));
    EXPECT_EQ(o.database.db, "c.db");
    EXPECT_EQ(o.server.ToString(), "[::1]:3000");
    EXPECT_TRUE(o.warning.has_kinds);
    EXPECT_EQ(o.warning.kinds.lowest, 2);
    EXPECT_EQ(o.warning.kinds.highest, 4);
    EXPECT_EQ(o.warning.format, host::Format::kJsonl);
    EXPECT_TRUE(o.warning.all && o.say);
    EXPECT_EQ(o.exit_after, 12u);
    EXPECT_EQ(o.timeout_s, 2.5);
    // Without --tolerance the tolerance is 3 km/h, and without --http there is no dashboard.
    EXPECT_EQ(o.warning.tolerance_kmh, 3u);
    EXPECT_FALSE(o.has_http);
}

// The dashboard's address: loopback unless an address is given.
TEST(Options, HttpAddress) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {{":8080", "127.0.0.1:8080"},
                 {"0.0.0.0:8080", "0.0.0.0:8080"},
                 {"[::1]:80", "[::1]:80"},
                 {"localhost:0", "localhost:0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Server s;
        std::string error;
        ASSERT_TRUE(ParseHttpAddress(c.text, &s, &error)) << error;
        EXPECT_EQ(s.ToString(), c.want);
    }
}

class ConfigFile : public ::testing::Test {
   protected:
    // Each process gets its own settings path in the test temp folder, removed after each test.
    void SetUp() override { path_ = ::testing::TempDir() + "camwarn-live-" + std::to_string(getpid()) + ".conf"; }
    void TearDown() override { std::remove(path_.c_str()); }
    // Parses with the settings `text`; false with the reason in *error when refused.
    bool Parse(const std::string& text, std::vector<const char*> argv, Options* o, std::string* error) {
        std::FILE* f = std::fopen(path_.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        // "live --config path" goes first, so any arguments a test gives come after it and
        // override the file.
        argv.insert(argv.begin(), {"live", "--config", path_.c_str()});
        try {
            return ParseOptions(static_cast<int>(argv.size()), const_cast<char**>(argv.data()), o);
        } catch (const host::Error& e) {
            // Any refusal must be a usage error; its message is kept for the test to inspect.
            EXPECT_EQ(e.exit_code(), host::kExitUsage);
            *error = e.what();
            return false;
        }
    }
    std::string path_;
};

TEST_F(ConfigFile, SettingsAndTheCommandLineOverThem) {
    // Comments and quoted values are accepted. "speed-section" stands for kinds 1 to 4.
    const std::string text =
        "# the service's settings\n"
        "db = /var/lib/camwarn/cameras.db\n"
        "server = gps.local:3000\n"
        "kinds = speed-section\n"
        "tolerance = 5\n"
        "http = \"0.0.0.0:8080\"\n"
        "state-dir = /var/lib/camwarn\n"
        "say = true\n";
    Options o;
    std::string error;
    ASSERT_TRUE(Parse(text, {}, &o, &error)) << error;
    EXPECT_EQ(o.database.db, "/var/lib/camwarn/cameras.db");
    EXPECT_EQ(o.server.ToString(), "gps.local:3000");
    EXPECT_EQ(o.warning.kinds.lowest, 1);
    EXPECT_EQ(o.warning.kinds.highest, 4);
    EXPECT_EQ(o.warning.tolerance_kmh, 5u);
    EXPECT_TRUE(o.has_http);
    EXPECT_EQ(o.http.ToString(), "0.0.0.0:8080");
    EXPECT_EQ(o.state_dir, "/var/lib/camwarn");
    EXPECT_TRUE(o.say);

    ASSERT_TRUE(Parse(text, {"--tolerance", "0", "--db=other.db", "--http", ":9000"}, &o, &error)) << error;
    EXPECT_EQ(o.warning.tolerance_kmh, 0u);
    EXPECT_EQ(o.database.db, "other.db");
    EXPECT_EQ(o.http.ToString(), "127.0.0.1:9000");
    EXPECT_EQ(o.server.ToString(), "gps.local:3000");
}

// Trusted keys add up, in the file (repeated or as a list) and on the
// command line; the command line's replace the file's.
TEST_F(ConfigFile, TrustedKeys) {
    const std::string text = "db = x\ntrusted-key = a.pub\ntrusted-key = b.pub\n";
    Options o;
    std::string error;
    ASSERT_TRUE(Parse(text, {}, &o, &error)) << error;
    EXPECT_EQ(o.database.trusted_keys, (std::vector<std::string>{"a.pub", "b.pub"}));
    ASSERT_TRUE(Parse("db = x\ntrusted-key = [\"c.pub\", \"d.pub\"]\n", {}, &o, &error)) << error;
    EXPECT_EQ(o.database.trusted_keys, (std::vector<std::string>{"c.pub", "d.pub"}));
    ASSERT_TRUE(Parse(text, {"--trusted-key", "e.pub", "--trusted-key=f.pub"}, &o, &error)) << error;
    EXPECT_EQ(o.database.trusted_keys, (std::vector<std::string>{"e.pub", "f.pub"}));
}

// Every refusal names the file and line, is a usage error (exit 2: a
// restart would not mend it), and shows nothing of the line beyond its key:
// a settings file that is a link to another file must not print that file.
TEST_F(ConfigFile, RejectsWithTheFileAndLineNamedAndNothingOfTheLine) {
    struct Case {
        const char* text;
        const char* where;   // after the path
        const char* secret;  // must not be shown
    } cases[] = {
        {"db = x\ncolour = red\n", ":2: unknown setting 'colour'", "red"},
        {"db = x\nsay = maybe\n", ":2: 'say': expected true or false", "maybe"},
        {"db = x\n\ntolerance = fast\n", ":3: 'tolerance': expected a whole number of km/h from 0 to 255", "fast"},
        {"db = x\nhttp = 8080\n", ":2: 'http': expected [ADDRESS]:PORT", "'8080'"},
        {"db = x\nserver = host:99999\n", ":2: 'server': expected 1 to 65535", "host"},
        {"db = x\nkinds = sp33d\n", ":2: 'kinds': expected LO-HI", "sp33d"},
        {"db = x\nformat = xml\n", ":2: 'format': expected text, csv or jsonl", "xml"},
        {"root:$6$saltsalt$hashhashhash:19000:0:99999:7:::\n", ":1: expected key = value", "saltsalt"},
        {"db = x\ndb = secret\n", ":2: 'db' is set on line 1 already", "secret"},
        {"db = x y\n", ":1: 'db' takes one value", "x y"},
        {"db = x\ntrusted-key =\n", ":2: 'trusted-key': no value", "="},
        {"db = x\n\x1b[31mred = 1\n", ":2: unknown setting '\\x1b[31mred'", "\x1b"},
        {"db = x\n[section]\n", ":2: sections are not used", "[section]"},
        {"db = x\nsection.key = 1\n", ":2: unknown setting 'section.key'", "= 1"},
        {"db = x\nconfig = other.conf\n", ":2: unknown setting 'config'", "other.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Options o;
        std::string error;
        EXPECT_FALSE(Parse(c.text, {}, &o, &error));
        // The message must begin with the path, the line number and the reason.
        EXPECT_EQ(error.rfind(path_ + c.where, 0), 0u) << error;
        // The search starts after the path, so only the message part is checked for the value of
        // the line.
        EXPECT_EQ(error.find(c.secret, path_.size()), std::string::npos) << error;
    }
}

// Only a regular file of bounded size that not every user may write is
// read; each refusal is a usage error naming the file.
TEST_F(ConfigFile, ReadsOnlyASmallRegularFileNotWritableByAll) {
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    };
    const std::string big = path_ + ".big", open_to_all = path_ + ".open", fifo = path_ + ".fifo";
    {
        // 700 lines of 103 bytes make 72,100 bytes, over the 64 KiB limit of 65,536.
        std::FILE* f = std::fopen(big.c_str(), "w");
        const std::string line = "# " + std::string(100, '-') + "\n";
        for (int i = 0; i < 700; ++i) std::fputs(line.c_str(), f);
        std::fclose(f);
        f = std::fopen(open_to_all.c_str(), "w");
        std::fputs("db = x\n", f);
        std::fclose(f);
        ASSERT_EQ(::chmod(open_to_all.c_str(), 0666), 0);
        // No writer ever opens the FIFO, so a reader opening it would wait; it must be refused on
        // its type before that.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    const Case cases[] = {
        {"endless device", "/dev/zero", "not a regular file"},
        {"a FIFO (never opened for writing)", fifo, "not a regular file"},
        {"a directory", ::testing::TempDir(), "not a regular file"},
        {"over 64 KiB", big, "larger than 64 KiB"},
        {"writable by every user", open_to_all, "every user may write it"},
        {"missing", path_ + ".missing", "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* argv[] = {"live", "--config", c.path.c_str()};
        Options o;
        try {
            ParseOptions(3, const_cast<char**>(argv), &o);
            ADD_FAILURE() << "accepted";
        } catch (const host::Error& e) {
            EXPECT_EQ(e.exit_code(), host::kExitUsage);
            // Each refusal starts with the path and ": ", then gives its reason.
            EXPECT_EQ(std::string(e.what()).rfind(c.path + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    for (const std::string& p : {big, open_to_all, fifo}) std::remove(p.c_str());
}

// A setting the command line gives is not even checked in the file's
// form... but is checked: a bad line is refused whatever the command line says.
TEST_F(ConfigFile, ABadLineIsRefusedEvenWhenTheCommandLineGivesTheSetting) {
    Options o;
    std::string error;
    // The bad file line is refused although --tolerance would override it.
    EXPECT_FALSE(Parse("db = x\ntolerance = fast\n", {"--tolerance", "4"}, &o, &error));
    EXPECT_NE(error.find(":2: 'tolerance'"), std::string::npos) << error;
    // A key without a value, such as "say", reads as true.
    ASSERT_TRUE(Parse("tolerance = 9\nsay\n", {"--db", "d"}, &o, &error)) << error;  // a bare flag is true
    EXPECT_TRUE(o.say);
    EXPECT_EQ(o.warning.tolerance_kmh, 9u);
}

// Kinds 1 and 2 are named, and an unknown kind such as 77 gives "Camera ahead". A limit of 0 is
// left out. Passed and none are silent unless speeding; an overspeed adds "Slow down.", or stands
// alone as "Speed camera, limit N. Slow down.", and its end is silent.
TEST(Speech, Words) {
    struct Case {
        host::EventType event;
        int kind;
        uint8_t limit;
        uint16_t distance;
        const char* want;
        host::SpeedEvent speed = host::SpeedEvent::kNone;
    } cases[] = {
        {host::EventType::kAnnounce, 1, 50, 300, "fixed speed camera ahead, limit 50"},
        {host::EventType::kAnnounce, 2, 0, 300, "red-light camera ahead"},
        {host::EventType::kAnnounce, 77, 90, 300, "Camera ahead, limit 90"},
        {host::EventType::kNear, 1, 50, 110, "Camera, 110 metres"},
        {host::EventType::kPassed, 1, 50, 10, ""},
        {host::EventType::kNone, -1, 0, 0, ""},
        {host::EventType::kNone, 1, 70, 200, "Speed camera, limit 70. Slow down.", host::SpeedEvent::kOverspeed},
        {host::EventType::kAnnounce, 1, 30, 400, "fixed speed camera ahead, limit 30. Slow down.",
         host::SpeedEvent::kOverspeed},
        {host::EventType::kNear, 1, 30, 110, "Camera, 110 metres. Slow down.", host::SpeedEvent::kOverspeed},
        {host::EventType::kNone, 1, 70, 200, "", host::SpeedEvent::kOverspeedEnd},
        {host::EventType::kPassed, 1, 70, 20, "", host::SpeedEvent::kOverspeedEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Only the fields SpokenWarning is tested on are set; the rest keep their defaults.
        host::FixResult r;
        r.event = c.event;
        r.kind = c.kind;
        r.speed_limit = c.limit;
        r.distance = c.distance;
        r.speed_event = c.speed;
        EXPECT_EQ(host::SpokenWarning(r), c.want);
    }
}

}  // namespace
}  // namespace camwarn::live
