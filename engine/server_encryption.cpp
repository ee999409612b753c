// The torrent an encrypted handshake asks for.
#include "engine/server.h"
#include "foundation/sha1.h"

// Hashes "req2" plus each torrent's info hash until one equals the argument; an empty string means
// no match.
std::string Cserver::find_obfuscated_hash(std::string_view req2) const {
    for (const auto& t : torrents_) {
        Csha1 h;
        h.write("req2", 4);
        h.write(t->info_hash.data(), t->info_hash.size());
        if (h.digest() == req2)
            return t->info_hash;
    }
    return {};
}
