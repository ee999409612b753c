// Client names from peer ids, one row per form and client.
#include <gtest/gtest.h>

#include <string>

#include "foundation/peer_client_name.h"

namespace {

// 12 bytes after an 8-byte prefix: a whole 20-byte id.
const std::string rest = "abcdefgh1234";

TEST(PeerClientName, table) {
    struct {
        std::string id;
        std::string name;
    } cases[] = {
        // Azureus form, each client's way with its version.
        {"-LT2080-" + rest, "libtorrent 2.0.8.0"},
        {"-LT1C10-" + rest, "libtorrent 1.12.1.0"},
        {"-lt0D80-" + rest, "libTorrent (rTorrent) 0.13.8.0"},
        {"-TR2940-" + rest, "Transmission 2.94"},
        {"-TR300Z-" + rest, "Transmission 3.00+"},
        {"-TR4050-" + rest, "Transmission 4.0.5"},
        {"-TR410X-" + rest, "Transmission 4.1.0 beta"},
        {"-qB4620-" + rest, "qBittorrent 4.6.2"},
        {"-DE13F0-" + rest, "Deluge 1.3.15"},
        {"-UT355W-" + rest, "\xC2\xB5Torrent 3.5.5"},
        {"-AZ5750-" + rest, "Vuze 5.7.5.0"},
        {"-BC0176-" + rest, "BitComet 1.76"},
        {"-KT5A00-" + rest, "KTorrent 5.10.0"},
        {"-BI3400-" + rest, "BiglyBT 3.4.0.0"},
        {"-WW0105-" + rest, "WebTorrent 0.1.0.5"},
        // Shadow form: five version characters padded with '-'.
        {"S58B-----" + rest.substr(0, 11), "Shadow 5.8.11"},
        {"T03I-----" + rest.substr(0, 11), "BitTornado 0.3.18"},
        {"A2.a-----" + rest.substr(0, 11), "ABC 2.62.36"},
        // Mainline's numbers between dashes.
        {"M4-3-6--" + rest, "Mainline 4.3.6"},
        {"M7-10-1-" + rest, "Mainline 7.10.1"},
        // Ours: ZEV, three digits, "--", the mark in characters 16 to 19.
        {"ZEV022--abcdefghABCD", "Harvane 0.2.2"},
        {"ZEV022--abcdefghAACD", "ZEV 0.2.2"},
        // Unknown codes, versions that are none and odd ids: printable text.
        {"-XX1234-" + rest, "-XX1234-" + rest},
        {"-LT20?0-" + rest, "-LT20?0-" + rest},
        {"-TR2a40-" + rest, "-TR2a40-" + rest},
        {"S58B--x--" + rest.substr(0, 11), "S58B--x--" + rest.substr(0, 11)},
        {"M4-3-6" + rest + "xx", "M4-3-6" + rest + "xx"},
        {std::string("-LT2080-\x01\x02") + "abcdefghij", "libtorrent 2.0.8.0"},
        {std::string("-XX2080-\x01\x02") + "abcdefghij", "-XX2080-..abcdefghij"},
        {std::string("\0\0\0\xff", 4) + std::string(16, '\0'),
         "000000ff00000000000000000000000000000000"},
        {"short", "short"},
        {"-LT2080-", "-LT2080-"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peer_client_name(c.id), c.name) << c.id;
}

} // namespace
