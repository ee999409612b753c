// The remote control's pieces that need no network: the password record,
// Basic credentials, the Host rule, Base64, and the handler's answers to
// requests an engine that is not running can answer.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/server.h"
#include "rpc/base64.h"
#include "rpc/rpc_auth.h"
#include "rpc/rpc_handler.h"
#include "rpc/snake_case.h"
#include "rpc/status_snapshot.h"

namespace {

using json = nlohmann::json;

// A record proves a password without holding it, so checking one means deriving again from the
// salt kept in the record and comparing. That is why two records of one password differ, yet each
// still matches.
TEST(RpcAuth, password_records_match_only_their_password) {
    std::string record = make_password_record("correct horse");
    EXPECT_TRUE(valid_password_record(record));
    // Looks for the first word only, so a record that held even that part of the password in clear
    // would fail here.
    EXPECT_EQ(record.find("correct"), std::string::npos);
    EXPECT_TRUE(password_matches(record, "correct horse"));
    EXPECT_FALSE(password_matches(record, "correct horsE"));
    EXPECT_FALSE(password_matches(record, ""));
    // Salted: the same password gives another record.
    EXPECT_NE(make_password_record("correct horse"), record);
    // Each entry breaks the form in its own way: nothing at all, a prefix without fields, a zero
    // count with one-byte fields, a field that is not hex, no prefix. The last has the prefix, a
    // non-zero count and clean hex, so a check of the syntax alone would let it through.
    for (const char* bad : {"", "pbkdf2-sha256:", "pbkdf2-sha256:0:00:00", "pbkdf2-sha256:10:zz:00",
                            "plain text", "pbkdf2-sha256:10:0011:0011"})
        EXPECT_FALSE(valid_password_record(bad)) << bad;
}

TEST(RpcAuth, basic_credentials) {
    std::string user;
    std::string password;
    // The password holds a colon itself: splitting at the last colon would give user "ali:pa" and
    // password "ss".
    ASSERT_TRUE(read_basic_auth("Basic " + base64_encode("ali:pa:ss"), user, password));
    EXPECT_EQ(user, "ali");
    EXPECT_EQ(password, "pa:ss"); // the first colon ends the user
    // The scheme's name is matched without regard to case, and a lone colon is well formed: an
    // empty user with an empty password. Whether those are the right credentials is a separate
    // question from reading them.
    EXPECT_TRUE(read_basic_auth("basic " + base64_encode(":"), user, password));
    EXPECT_FALSE(read_basic_auth("Bearer " + base64_encode("a:b"), user, password));
    // This decodes without trouble, so it is the missing separator that refuses it; the next line
    // fails earlier, in the Base64.
    EXPECT_FALSE(read_basic_auth("Basic " + base64_encode("no colon"), user, password));
    EXPECT_FALSE(read_basic_auth("Basic !!!", user, password));
    EXPECT_TRUE(same_secret("abc", "abc"));
    EXPECT_FALSE(same_secret("abc", "abd"));
    // The shorter string is a prefix of the longer one, which a comparison over the shorter length
    // alone would call equal.
    EXPECT_FALSE(same_secret("abc", "abcd"));
}

TEST(RpcAuth, host_header_rule) {
    struct Ccase {
        const char* host;
        const char* bound;
        bool taken;
    } cases[] = {
        {"localhost:9091", "127.0.0.1", true},
        {"LOCALHOST.", "127.0.0.1", true},
        {"web.localhost:9091", "127.0.0.1", true},
        {"127.0.0.1:9091", "127.0.0.1", true},
        {"127.1.2.3", "127.0.0.1", true},
        {"[::1]:9091", "127.0.0.1", true},
        {"evil.example:9091", "127.0.0.1", false},
        {"localhost.evil.example", "127.0.0.1", false},
        {"evillocalhost", "127.0.0.1", false},
        {"192.168.1.5:9091", "127.0.0.1", false},
        {"192.168.1.5:9091", "192.168.1.5", true},
        {"10.0.0.7", "0.0.0.0", true}, // a literal cannot be rebound
        {"[fe80::1]:9091", "::", true},
        {"box.example", "0.0.0.0", false},
        {"seedbox", "0.0.0.0", true}, // named with --rpc-host
        {"", "127.0.0.1", false},
        {":9091", "127.0.0.1", false},
        {"[::1", "127.0.0.1", false},
    };
    // The same list of extra names goes with every row, so the refused rows also show that listing
    // one name does not admit others.
    for (const Ccase& c : cases)
        EXPECT_EQ(host_allowed(c.host, c.bound, {"seedbox"}), c.taken)
            << c.host << " bound " << c.bound;
}

TEST(RpcAuth, base64_round_trip_and_refusals) {
    std::string all;
    // Every byte value once, zero and those above 127 included, so that text handling or sign
    // extension in the coder would show.
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    // The lengths cover each remainder by three: 1 and 256 leave one byte over (two padding
    // signs), 2 leaves two (one sign), 3 and 255 leave none.
    for (size_t n : {0, 1, 2, 3, 4, 255, 256}) {
        std::string back;
        ASSERT_TRUE(base64_decode(base64_encode(all.substr(0, n)), back));
        EXPECT_EQ(back, all.substr(0, n));
    }
    std::string out;
    // The line break falls between two groups, "aGVs" for "hel" and "bG8=" for "lo", and is
    // skipped; other foreign characters are refused, as the next check shows.
    EXPECT_TRUE(base64_decode("aGVs\nbG8=", out));
    EXPECT_EQ(out, "hello");
    EXPECT_FALSE(base64_decode("aGVs*bG8=", out));
    // Data after a padding sign is refused.
    EXPECT_FALSE(base64_decode("aG=Vs", out));
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(base64_decode("a", out));
}

// The engine is not running: the handler still answers every request.
TEST(RpcHandler, answers_without_a_running_engine) {
    // The handler is built on this server, so the server is declared first and outlives it.
    Cserver server;
    Crpc_handler handler(server);
    // In the older protocol a request that was understood but failed still gets status 200, with
    // the error in "result"; 400 is kept for bodies that are no request at all. "ZGU=" is valid
    // Base64 for "de", an empty bencoded dictionary, so it gets past the decoding and fails as a
    // torrent. The last row is a JSON-RPC call without an id, a notification, which gets 204.
    struct Ccase {
        const char* body;
        int status;
        const char* result; // the legacy result, or "" to skip
    } cases[] = {
        {"{\"method\":\"session-get\",\"tag\":5}", 200, "success"},
        {"{\"method\":\"torrent-get\",\"arguments\":{\"fields\":[\"id\",\"name\"]}}", 200,
         "success"},
        {"{\"method\":\"torrent-get\"}", 200,
         "torrent-get needs \"fields\", a list of field names"},
        {"{\"method\":\"what\"}", 200, "method name not recognized"},
        {"{\"method\":5}", 400, "the request has no method"},
        {"{", 400, "malformed JSON request"},
        {"\"text\"", 400, "the request is not a JSON object"},
        {"{\"method\":\"torrent-add\",\"arguments\":{\"metainfo\":\"@@\"}}", 200,
         "metainfo is not base64"},
        {"{\"method\":\"torrent-add\",\"arguments\":{\"metainfo\":\"ZGU=\"}}", 200,
         "invalid or corrupt torrent file"},
        {"{\"method\":\"session-set\",\"arguments\":{\"peer-port\":70000}}", 200,
         "session-set: peer-port must be from 1 to 65535"},
        {"{\"method\":\"session-set\",\"arguments\":{\"speed-limit-down\":\"fast\"}}", 200,
         "session-set: an argument has the wrong type"},
        {"{\"method\":\"torrent-stop\",\"arguments\":{\"ids\":[true]}}", 200,
         "ids must be torrent ids, info hashes or \"recently-active\""},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"session_stats\"}", 204, ""},
    };
    for (const Ccase& c : cases) {
        int status = 0;
        std::string reply = handler.handle(c.body, status);
        EXPECT_EQ(status, c.status) << c.body;
        if (*c.result) {
            json j = json::parse(reply, nullptr, false);
            EXPECT_EQ(j["result"], c.result) << c.body << " -> " << reply;
        }
    }
    int status = 0;
    json j = json::parse(handler.handle("{\"method\":\"session-get\",\"tag\":5}", status));
    EXPECT_EQ(j["tag"], 5);
    EXPECT_EQ(j["arguments"]["rpc-version"], 17);
    // An unknown method in JSON-RPC form is answered with an error object and the standard code
    // for "method not found", and the id comes back so the caller can pair the reply.
    j = json::parse(handler.handle("{\"jsonrpc\":\"2.0\",\"method\":\"nope\",\"id\":3}", status));
    EXPECT_EQ(j["id"], 3);
    EXPECT_EQ(j["error"]["code"], -32601);
    // A body above 1 MiB must be a torrent-add with metainfo.
    std::string big =
        "{\"method\":\"session-get\",\"arguments\":{\"x\":\"" + std::string(1 << 20, 'a') + "\"}}";
    // The filler alone is exactly 1 MiB, so the JSON around it takes the body just over the bound.
    handler.handle(big, status);
    EXPECT_EQ(status, 413);
}

TEST(RpcHandler, session_set_changes_the_engines_settings_and_refusals_change_nothing) {
    Cserver server;
    Crpc_handler handler(server);
    int status = 0;
    handler.handle(
        R"({"method":"session-set","arguments":{"speed-limit-down":120,"speed-limit-down-enabled":true,
                       "speed-limit-up":30,"speed-limit-up-enabled":true,"peer-port":7001,"upload-slots":3,
                       "seedRatioLimit":1.5,"seedRatioLimited":true}})",
        status);
    // Limits arrive in units of 1000 bytes per second, not 1024: 120 becomes 120000.
    EXPECT_EQ(server.download_rate(), 120000);
    EXPECT_EQ(server.upload_rate(), 30000);
    EXPECT_EQ(server.peer_port(), 7001);
    EXPECT_EQ(server.upload_slots(), 3);
    EXPECT_EQ(server.seeding_ratio(), 2); // a fraction rounds up
    handler.handle(R"({"method":"session-set","arguments":{"speed-limit-down":5,"peer-port":0}})",
                   status);
    // The refused request also held a valid limit of 5, listed before the bad port. Still seeing
    // 120000 and not 5000 shows that nothing is applied unless every argument passes.
    EXPECT_EQ(server.download_rate(), 120000);
    // Switched off, the limit is remembered for the next switch on.
    handler.handle(R"({"method":"session-set","arguments":{"speed-limit-down-enabled":false}})",
                   status);
    EXPECT_EQ(server.download_rate(), 0);
    json j = json::parse(handler.handle(R"({"method":"session-get"})", status));
    // The reply keeps the remembered number apart from the switch, so a client can show 120 while
    // the rate in force is 0.
    EXPECT_EQ(j["arguments"]["speed-limit-down"], 120);
    EXPECT_EQ(j["arguments"]["speed-limit-down-enabled"], false);
    handler.handle(R"({"method":"session-set","arguments":{"speed-limit-down-enabled":true}})",
                   status);
    EXPECT_EQ(server.download_rate(), 120000);
}

TEST(RpcHandler, json_rpc_names_in_snake_case) {
    EXPECT_EQ(snake_case_of("hashString"), "hash_string");
    EXPECT_EQ(snake_case_of("speed-limit-down-enabled"), "speed_limit_down_enabled");
    // Classic names come in both camel case and hyphens, so the way back cannot follow one rule; a
    // name that is not known is returned unchanged.
    EXPECT_EQ(classic_name_of("metadata_percent_complete"), "metadataPercentComplete");
    EXPECT_EQ(classic_name_of("peer_limit_global"), "peer-limit-global");
    EXPECT_EQ(classic_name_of("no_such_name"), "no_such_name");
    json params = {{"download_dir", "/d"},
                   {"fields", {"download_dir", "hash_string"}},
                   {"ids", "recently_active"}};
    // The flag says whether "fields" holds torrent fields. It matters for names spelled
    // differently in the two places: "download_dir" is "download-dir" as an argument but
    // "downloadDir" as a torrent field.
    json torrent = with_classic_names(params, true);
    EXPECT_EQ(torrent["download-dir"], "/d");
    EXPECT_EQ(torrent["fields"], json({"downloadDir", "hashString"}));
    EXPECT_EQ(torrent["ids"], "recently-active");
    EXPECT_EQ(with_classic_names(params, false)["fields"][0], "download-dir");
    json reply = with_snake_case_keys(
        json{{"torrents", {{{"hashString", "ab"}, {"fileStats", {{{"bytesCompleted", 1}}}}}}}});
    EXPECT_EQ(reply["torrents"][0]["hash_string"], "ab");
    // The key sits in an object inside an array inside another such pair, so the renaming has to
    // go down through both kinds.
    EXPECT_EQ(reply["torrents"][0]["file_stats"][0]["bytes_completed"], 1);

    Cserver server;
    Crpc_handler handler(server);
    int status = 0;
    // The same translation through the whole handler: both the method and its arguments are in
    // snake case, and 40 ends as 40000.
    handler.handle(
        R"({"jsonrpc":"2.0","method":"session_set","params":{"speed_limit_up":40,"speed_limit_up_enabled":true},"id":1})",
        status);
    EXPECT_EQ(server.upload_rate(), 40000);
}

TEST(RpcHandler, statuses_map_to_the_protocols_seven) {
    struct Ccase {
        int state;
        int64_t left;
        int status;
    } cases[] = {{0, 5, 0}, {0, 0, 0}, {2, 5, 2}, {3, 0, 4}, {1, 5, 4}, {1, 0, 6}};
    for (const Ccase& c : cases) {
        Csnapshot_torrent t;
        t.state = c.state;
        t.left = c.left;
        // Larger than any `left` in the table, so the rows with 5 left describe a half-finished
        // torrent.
        t.size = 10;
        EXPECT_EQ(transmission_status(t), c.status) << c.state << " " << c.left;
    }
}

} // namespace
