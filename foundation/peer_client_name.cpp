// Peer ids to client names: the Azureus, Shadow and Mainline forms of BEP 20
// and the names of the common clients.
#include "foundation/peer_client_name.h"

#include <array>

#include "foundation/text.h"

namespace {

// How a client writes its version in the four characters of an Azureus id.
enum class version_form {
    four,         // a.b.c.d, each a digit or a letter from 10 on
    three,        // a.b.c, the fourth character a build mark
    transmission, // before 4: a.bc with a mark; from 4 on: a.b.c with a mark
    bitcomet,     // ab.cd, decimal
};

struct Cazureus_client {
    const char* code;
    const char* name;
    version_form form;
};

constexpr std::array azureus_clients = {
    Cazureus_client{"AG", "Ares", version_form::four},
    Cazureus_client{"AZ", "Vuze", version_form::four},
    Cazureus_client{"BB", "BitBuddy", version_form::four},
    Cazureus_client{"BC", "BitComet", version_form::bitcomet},
    Cazureus_client{"BF", "Bitflu", version_form::four},
    Cazureus_client{"BI", "BiglyBT", version_form::four},
    Cazureus_client{"BT", "BitTorrent", version_form::three},
    Cazureus_client{"BW", "BitWombat", version_form::four},
    Cazureus_client{"DE", "Deluge", version_form::three},
    Cazureus_client{"FD", "Free Download Manager", version_form::three},
    Cazureus_client{"FW", "FrostWire", version_form::three},
    Cazureus_client{"HL", "Halite", version_form::four},
    Cazureus_client{"KT", "KTorrent", version_form::three},
    Cazureus_client{"LT", "libtorrent", version_form::four},
    Cazureus_client{"LW", "LimeWire", version_form::four},
    Cazureus_client{"MO", "MonoTorrent", version_form::four},
    Cazureus_client{"PI", "PicoTorrent", version_form::three},
    Cazureus_client{"SD", "Thunder", version_form::four},
    Cazureus_client{"TL", "Tribler", version_form::three},
    Cazureus_client{"TR", "Transmission", version_form::transmission},
    Cazureus_client{"TS", "TorrentStorm", version_form::four},
    Cazureus_client{"UM", "\xC2\xB5Torrent Mac", version_form::three},
    Cazureus_client{"UT", "\xC2\xB5Torrent", version_form::three},
    Cazureus_client{"UW", "\xC2\xB5Torrent Web", version_form::three},
    Cazureus_client{"WD", "WebTorrent Desktop", version_form::three},
    Cazureus_client{"WW", "WebTorrent", version_form::four},
    Cazureus_client{"XL", "Xunlei", version_form::four},
    Cazureus_client{"lt", "libTorrent (rTorrent)", version_form::four},
    Cazureus_client{"qB", "qBittorrent", version_form::three},
};

struct Cshadow_client {
    char code;
    const char* name;
};

constexpr std::array shadow_clients = {
    Cshadow_client{'A', "ABC"},
    Cshadow_client{'O', "Osprey Permaseed"},
    Cshadow_client{'Q', "BTQueue"},
    Cshadow_client{'R', "Tribler"},
    Cshadow_client{'S', "Shadow"},
    Cshadow_client{'T', "BitTornado"},
    Cshadow_client{'U', "UPnP NAT Bit Torrent"},
};

// 0-9, then A-Z from 10 on; -1 for other characters.
int version_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string joined(std::initializer_list<int> parts) {
    std::string s;
    for (int p : parts)
        s += (s.empty() ? "" : ".") + std::to_string(p);
    return s;
}

// The version of an Azureus id's four characters; empty when they are not one.
std::string azureus_version(std::string_view v, version_form form) {
    switch (form) {
    case version_form::four: {
        int a = version_digit(v[0]), b = version_digit(v[1]), c = version_digit(v[2]),
            d = version_digit(v[3]);
        if (a < 0 || b < 0 || c < 0 || d < 0)
            return {};
        return joined({a, b, c, d});
    }
    case version_form::three: {
        int a = version_digit(v[0]), b = version_digit(v[1]), c = version_digit(v[2]);
        if (a < 0 || b < 0 || c < 0)
            return {};
        return joined({a, b, c});
    }
    case version_form::transmission: {
        // The last character: 0 a release, Z a build between releases, X a beta.
        std::string mark = v[3] == 'Z' ? "+" : v[3] == 'X' ? " beta" : "";
        if (!is_digit(v[0]))
            return {};
        if (v[0] < '4') {
            if (!is_digit(v[1]) || !is_digit(v[2]))
                return {};
            return std::string(1, v[0]) + "." + std::string(v.substr(1, 2)) + mark;
        }
        int b = version_digit(v[1]), c = version_digit(v[2]);
        if (b < 0 || c < 0)
            return {};
        return joined({v[0] - '0', b, c}) + mark;
    }
    case version_form::bitcomet:
        for (char c : v)
            if (!is_digit(c))
                return {};
        return std::to_string((v[0] - '0') * 10 + (v[1] - '0')) + "." + std::string(v.substr(2, 2));
    }
    return {};
}

// Shadow's version characters: 0-9, A-Z, a-z, '.', '-' stand for 0 to 63.
int shadow_digit(char c) {
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 36;
    if (c == '.')
        return 62;
    return version_digit(c);
}

std::string shadow_name(std::string_view id) {
    const char* name = nullptr;
    for (const Cshadow_client& c : shadow_clients)
        if (c.code == id[0])
            name = c.name;
    // Five version characters padded with '-', then at least three more.
    if (!name || id.substr(6, 3) != "---")
        return {};
    std::string version;
    size_t i = 1;
    for (; i <= 5 && id[i] != '-'; i++) {
        int d = shadow_digit(id[i]);
        if (d < 0)
            return {};
        version += (version.empty() ? "" : ".") + std::to_string(d);
    }
    for (; i <= 5; i++)
        if (id[i] != '-')
            return {};
    return version.empty() ? std::string() : std::string(name) + " " + version;
}

// "M" then numbers ended by '-': M4-3-6--, M7-10-1-.
std::string mainline_name(std::string_view id) {
    if (id[0] != 'M')
        return {};
    std::string version;
    size_t i = 1;
    for (int part = 0; part < 3; part++) {
        size_t start = i;
        while (i < 8 && is_digit(id[i]))
            i++;
        if (i == start || i >= 8 || id[i] != '-')
            return {};
        version += (part ? "." : "") + std::string(id.substr(start, i - start));
        i++;
    }
    return "Mainline " + version;
}

// "ZEV" and three version digits, "--"; ours when the two low bits of
// characters 17 and 19 are those of 16 and 18, inverted.
std::string own_name(std::string_view id) {
    if (id.substr(0, 3) != "ZEV" || id.substr(6, 2) != "--" || !is_digit(id[3]) ||
        !is_digit(id[4]) || !is_digit(id[5]))
        return {};
    bool ours = (id[17] & 3) == (~id[16] & 3) && (id[19] & 3) == (~id[18] & 3);
    return std::string(ours ? "Harvane " : "ZEV ") +
           joined({id[3] - '0', id[4] - '0', id[5] - '0'});
}

std::string printable(std::string_view id) {
    std::string s;
    bool any = false;
    for (unsigned char c : id) {
        bool shown = c >= 0x20 && c < 0x7f;
        any |= shown;
        s += shown ? static_cast<char>(c) : '.';
    }
    return any ? s : hex_encode(id);
}

} // namespace

std::string peer_client_name(std::string_view id) {
    if (id.size() == 20) {
        if (id[0] == '-' && id[7] == '-') {
            for (const Cazureus_client& c : azureus_clients) {
                if (id.substr(1, 2) != c.code)
                    continue;
                std::string version = azureus_version(id.substr(3, 4), c.form);
                if (!version.empty())
                    return std::string(c.name) + " " + version;
            }
        }
        for (auto decode : {own_name, shadow_name, mainline_name})
            if (std::string name = decode(id); !name.empty())
                return name;
    }
    return printable(id);
}
