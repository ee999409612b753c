// The reply fields a web seed reads: Content-Range and Retry-After.
#include <gtest/gtest.h>

#include "http/http_fields.h"

// Checks reading a reply header in two stages. header_field takes the raw header text and returns
// one field's value without surrounding blanks, or an empty string when the field is absent.
// parse_content_range and parse_retry_after then turn such a value into numbers, and they must
// refuse an empty one.
TEST(Http_fields, finds_the_last_field_of_a_name_in_any_case) {
    std::string header = "HTTP/1.1 206 Partial Content\r\nServer: nginx\r\n"
                         "content-range:  bytes 0-9/10 \r\nRetry-After: 5\r\n"
                         "CONTENT-RANGE: bytes 1-2/3\r\n\r\n";
    EXPECT_EQ(header_field(header, "Content-Range"), "bytes 1-2/3");
    EXPECT_EQ(header_field(header, "retry-after"), "5");
    EXPECT_EQ(header_field(header, "Location"), "");
    // Neither a status line, CRLF line ends nor a final line end is needed to find a field.
    EXPECT_EQ(header_field("X: y\nZ:w", "z"), "w");
}

TEST(Http_fields, content_range) {
    struct Ccase {
        const char* value;
        bool ok;
        int64_t first, last, total;
    };
    // An unknown total, written "*", is reported as -1. Positions count from 0 and the last is
    // included, so "0-10/10" fails: ten bytes end at 9. Numbers too large for int64_t are refused
    // too.
    const Ccase cases[] = {
        {"bytes 0-1023/4096", true, 0, 1023, 4096},
        {"bytes 5-5/*", true, 5, 5, -1},
        {"Bytes 7-9/10", true, 7, 9, 10},
        {"bytes 9-7/10", false, 0, 0, 0},
        {"bytes 0-10/10", false, 0, 0, 0},
        {"bytes */10", false, 0, 0, 0},
        {"bytes -1-5/10", false, 0, 0, 0},
        {"items 0-1/2", false, 0, 0, 0},
        {"bytes 0-99999999999999999999/1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Ccase& k : cases) {
        int64_t first = 0, last = 0, total = 0;
        EXPECT_EQ(parse_content_range(k.value, first, last, total), k.ok) << k.value;
        // The outputs are compared only after success; a refused value promises nothing about
        // them.
        if (k.ok) {
            EXPECT_EQ(first, k.first) << k.value;
            EXPECT_EQ(last, k.last) << k.value;
            EXPECT_EQ(total, k.total) << k.value;
        }
    }
}

TEST(Http_fields, retry_after_in_seconds_or_as_a_date) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const int64_t date = 784111777;
    EXPECT_EQ(parse_retry_after("120", date), 120);
    EXPECT_EQ(parse_retry_after(" 0 ", date), 0);
    // The second argument is the current time, so a date 30 seconds ahead gives 30. One already
    // past gives 0, not -30.
    EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT", date - 30), 30);
    EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT", date + 30), 0);
    // -1 means the value is unusable, which keeps it distinct from 0, a valid wait.
    EXPECT_EQ(parse_retry_after("-5", date), -1);
    EXPECT_EQ(parse_retry_after("soon", date), -1);
    EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:49:37 UTC", date), -1);
    EXPECT_EQ(parse_retry_after("Sun, 06 Xyz 1994 08:49:37 GMT", date), -1);
    EXPECT_EQ(parse_retry_after("", date), -1);
}
