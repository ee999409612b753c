#include "tracker/tracker_url.h"

#include <gtest/gtest.h>

namespace {

struct Curl_case {
    const char* text;
    int protocol;
    const char* host;
    int port;
    const char* path;
    bool valid;
};

const Curl_case url_cases[] = {
    {"http://tracker.example.org/announce", 0, "tracker.example.org", 80, "/announce", true},
    {"http://t.org:6969/announce?x=1", 0, "t.org", 6969, "/announce?x=1", true},
    {"udp://t.org:1337", 1, "t.org", 1337, "", true},
    {"udp://t.org", 1, "t.org", 2710, "", true},
    {"udp://t.org:80/announce", 1, "t.org", 80, "/announce", true},
    {"http://t.org", 0, "t.org", 80, "", false}, // HTTP needs a path
    {"http://t.org:8080", 0, "t.org", 8080, "", false},
    {"http:///announce", 0, "", 80, "/announce", false}, // no host
    {"http://t.org:70000/a", 0, "t.org", 70000, "/a", false},
    {"http://t.org:-1/a", 0, "t.org", -1, "/a", false},
    {"http://t.org:/a", 0, "t.org", 0, "/a", true}, // atoi of nothing is 0
    {"https://t.org/announce", 3, "t.org", 443, "/announce", true},
    {"https://t.org:8443/a?k=v", 3, "t.org", 8443, "/a?k=v", true},
    {"https://t.org", 3, "t.org", 443, "", false},
    {"ftp://t.org/announce", 2, "", 0, "", false},
    {"HTTP://t.org/announce", 2, "", 0, "", false}, // the scheme is compared exactly
    {"t.org/announce", 2, "", 0, "", false},
    {"", 2, "", 0, "", false},
    {"udp://:80", 1, "", 80, "", false},
};

} // namespace

TEST(TrackerUrl, ParsesEveryForm) {
    for (const Curl_case& c : url_cases) {
        SCOPED_TRACE(c.text);
        Ctracker_url u(c.text);
        EXPECT_EQ(u.protocol, c.protocol);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
        EXPECT_EQ(u.valid(), c.valid);
    }
}

TEST(TrackerUrl, WriteClearsTheOldFields) {
    Ctracker_url u("http://a.org:81/x");
    u.write("nonsense");
    EXPECT_EQ(u.protocol, Ctracker_url::tp_unknown);
    EXPECT_EQ(u.host, "");
    EXPECT_EQ(u.port, 0);
    EXPECT_EQ(u.path, "");
}
