// zev details: one torrent's fields, pieces, dates and trackers.
#include "details.h"

#include <cstdio>
#include <ctime>

#include "foundation/bencode.h"
#include "foundation/text.h"
#include "torrent_output.h"

using zev_output::json_string;

namespace {

// "2026-12-21 14:03:28 UTC", or "-" for 0 (not known, or not yet).
std::string date_text(int64_t seconds) {
    // Negative times take this path too, so no date before 1970 is ever formatted.
    if (seconds <= 0)
        return "-";
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[40];
    // gmtime_r fills the local utc instead of a shared static buffer. strftime returns 0 when the
    // text does not fit and then leaves the buffer's contents unspecified, so that case must not
    // return text. A date with a four-digit year takes 23 characters and the terminating null,
    // well within the 40 bytes.
    if (!gmtime_r(&t, &utc) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc))
        return "-";
    return text;
}

// A count the tracker did not give (-1) shows as "-".
std::string count_text(int64_t n) {
    return n < 0 ? std::string("-") : number_text(n);
}

struct Cpiece_counts {
    int64_t have = 0;
    int64_t downloading = 0;
    int64_t missing = 0;
};

// The string holds one byte per piece: 2 is a piece we have, 1 one being downloaded, and every
// other value counts as missing. The bytes 2, 2, 1, 0 give have 2, downloading 1, missing 1. Each
// byte raises exactly one counter, so the three always add up to the string's length.
Cpiece_counts count_pieces(const std::string& pieces) {
    Cpiece_counts c;
    for (char p : pieces)
        (p == 2 ? c.have : p == 1 ? c.downloading : c.missing)++;
    return c;
}

// Collects the whole object in one string and prints it at the end. The missing count is not
// written; a reader gets it as pieces minus have minus downloading.
void print_json(const Cbencode_value& d, const std::string& hash_text) {
    Cpiece_counts c = count_pieces(d.find("pieces").string());
    std::string out = "{\"hash\": " + json_string(hash_text);
    // The reply's keys contain spaces, while the JSON names use hyphens: "save path" is looked up
    // as it stands and written as "save-path".
    for (const char* key : {"name", "save path", "comment", "created by", "magnet link"}) {
        std::string name = key;
        for (char& ch : name)
            ch = ch == ' ' ? '-' : ch;
        out += ", " + json_string(name) + ": " + json_string(d.find(key).string());
    }
    // Starts with a comma, which is valid only because "hash" is already in the object before the
    // first call.
    auto number = [&](const char* name, int64_t n) {
        out += ", " + json_string(name) + ": " + number_text(n);
    };
    number("size", d.find("size").integer());
    number("selected-size", d.find("selected size").integer());
    number("piece-size", d.find("piece size").integer());
    // One byte per piece makes the string's length the piece count.
    number("pieces", static_cast<int64_t>(d.find("pieces").string().size()));
    number("have", c.have);
    number("downloading", c.downloading);
    number("added", d.find("added").integer());
    number("completed", d.find("completed").integer());
    number("total-downloaded", d.find("total downloaded").integer());
    number("total-uploaded", d.find("total uploaded").integer());
    out += std::string(", \"private\": ") + (d.find("private").integer() ? "true" : "false");
    out += ", \"trackers\": [";
    bool first = true;
    for (const Cbencode_value& t : d.find("trackers").list()) {
        out += first ? "\n    {" : ",\n    {";
        first = false;
        out += "\"url\": " + json_string(t.find("url").string());
        out += ", \"tier\": " + number_text(t.find("tier").integer());
        out += ", \"status\": " + json_string(t.find("status").string());
        out += ", \"error\": " + json_string(t.find("error").string());
        // Numbers go out as received, so a count the tracker did not give stays -1 here, where the
        // text table shows "-".
        for (const char* key :
             {"seeders", "leechers", "downloaded", "peers received", "next announce"}) {
            std::string name = key;
            for (char& ch : name)
                ch = ch == ' ' ? '-' : ch;
            out += ", " + json_string(name) + ": " + number_text(t.find(key).integer());
        }
        out += "}";
    }
    // If first is still true the loop added no tracker, and the array closes on the same line as
    // "[]"; otherwise the bracket gets a line of its own.
    out += first ? "]}" : "\n  ]}";
    std::printf("%s\n", out.c_str());
}

} // namespace

// JSON output is complete after print_json. The text form prints the fields first, then the
// tracker table with one row per tracker and an extra line under those that report an error.
int print_details(const Cbencode_value& d, const std::string& hash_text, bool json) {
    if (json) {
        print_json(d, hash_text);
        return 0;
    }
    const std::string& pieces = d.find("pieces").string();
    Cpiece_counts c = count_pieces(pieces);
    int64_t size = d.find("size").integer();
    int64_t selected = d.find("selected size").integer();
    // Keys are padded to 12 columns so the values line up; a longer key would push its value out
    // of the column.
    auto line = [](const char* key, const std::string& value) {
        std::printf("%-12s %s\n", key, value.c_str());
    };
    line("name", d.find("name").string());
    line("hash", hash_text);
    line("save path", d.find("save path").string());
    // The selected size is added only when it is smaller than the whole, so a fully selected
    // torrent shows a single size.
    line("size",
         size_text(size) + (selected < size ? " (" + size_text(selected) + " selected)" : ""));
    // Without this case a torrent with no piece states yet would be listed as 0 pieces.
    if (pieces.empty())
        line("pieces", "- (the info dictionary is not in yet)");
    else
        line("pieces", number_text(static_cast<int64_t>(pieces.size())) + " x " +
                           size_text(d.find("piece size").integer()) + ": " + number_text(c.have) +
                           " have, " + number_text(c.downloading) + " downloading, " +
                           number_text(c.missing) + " missing");
    line("added", date_text(d.find("added").integer()));
    line("completed", date_text(d.find("completed").integer()));
    line("downloaded", size_text(d.find("total downloaded").integer()));
    line("uploaded", size_text(d.find("total uploaded").integer()));
    line("comment", d.find("comment").string());
    line("created by", d.find("created by").string());
    line("private", d.find("private").integer() ? "yes" : "no");
    line("magnet", d.find("magnet link").string());
    const Cbencode_value::t_list& trackers = d.find("trackers").list();
    // Returns before the header is printed, so there is never a heading over an empty table.
    if (trackers.empty()) {
        std::printf("No trackers.\n");
        return 0;
    }
    // The column widths here repeat those of the row format below; change both together or the
    // table goes out of line.
    std::printf("%4s  %-13s %6s %6s %6s %5s %6s  %s\n", "TIER", "STATUS", "SEEDS", "LEECH", "DONE",
                "PEERS", "NEXT", "URL");
    for (const Cbencode_value& t : trackers) {
        // A negative value shows as "-", and 90 shows as "90s". The temporary strings behind the
        // c_str() calls live until the printf call ends, so the pointers may be used within it but
        // not kept.
        int64_t next = t.find("next announce").integer();
        std::printf(
            "%4lld  %-13s %6s %6s %6s %5lld %6s  %s\n",
            static_cast<long long>(t.find("tier").integer()), t.find("status").string().c_str(),
            count_text(t.find("seeders").integer()).c_str(),
            count_text(t.find("leechers").integer()).c_str(),
            count_text(t.find("downloaded").integer()).c_str(),
            static_cast<long long>(t.find("peers received").integer()),
            next < 0 ? "-" : (number_text(next) + "s").c_str(), t.find("url").string().c_str());
        // The empty four-column field and two spaces put the message under the STATUS column.
        if (const std::string& error = t.find("error").string(); !error.empty())
            std::printf("%4s  error: %s\n", "", error.c_str());
    }
    return 0;
}
