// torrent-get: the fields of each torrent from the engine's snapshot.
#include <arpa/inet.h>

#include "engine/server.h"
#include "foundation/text.h"
#include "rpc/rpc_handler.h"
#include "torrent/torrent.h"

using json = nlohmann::json;

namespace {

// Answers torrent-get by turning one engine snapshot into JSON, either an object per torrent or a
// table with a header row. The requested field names first decide which parts the snapshot must
// contain, then select picks the torrents, and each name is looked up for each pick. A null value
// marks a name as unknown, and such names are dropped before the output is built. Values come from
// the snapshot, from the handler's entries_ records for ids, dates and remembered limits, and in a
// few cases from direct calls to the server.
constexpr int kilo = 1000;

// Which snapshot parts the fields need.
int flags_for(const std::vector<std::string>& fields) {
    // Errors are included for every request; files, peers and trackers only on demand. A new field
    // that reads t.files, t.peers or t.trackers has to be named here as well, or it may find the
    // list empty.
    int flags = dump_errors;
    for (const std::string& f : fields) {
        if (f == "files" || f == "fileStats" || f == "priorities" || f == "wanted" ||
            f == "file-count" || f == "sizeWhenDone" || f == "leftUntilDone" ||
            f == "desiredAvailable")
            flags |= dump_files;
        if (f == "peers" || f == "peersGettingFromUs" || f == "peersSendingToUs" ||
            f == "peersFrom")
            flags |= dump_peers;
        if (f == "trackers" || f == "trackerStats" || f == "trackerList")
            flags |= dump_trackers;
    }
    return flags;
}

std::string dotted(uint32_t ipa) {
    // `ipa` is in host byte order, while inet_ntop expects network order. The buffer starts empty,
    // so a failed conversion gives an empty string.
    in_addr a{htonl(ipa)};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The host of a tracker URL, for the protocol's "sitename" and "host".
std::string host_of(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of(":/?", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Bytes of the files that are not skipped, and of those still missing.
void wanted_sizes(const Csnapshot_torrent& t, int64_t& size, int64_t& left) {
    // With no file list to go by, the totals of the whole torrent stand in.
    if (t.files.empty()) {
        size = t.size;
        left = t.left;
        return;
    }
    size = 0;
    left = 0;
    // Example: a finished file of 600 bytes and a skipped one of 400 give size 600 and left 0, so
    // percentDone is 1.0 although percentComplete is 0.6.
    for (const Csnapshot_file& f : t.files)
        if (f.priority != -10) {
            size += f.size;
            left += f.left;
        }
}

std::string client_of(const std::string& peer_id) {
    // An Azureus-style id ("-TR3000-") names its client; others are shown as
    // their printable start.
    std::string out;
    // Bytes outside printable ASCII become '?'. A peer id may hold arbitrary bytes, and the JSON
    // library by default throws when it writes a string that is not valid UTF-8. An id shorter
    // than eight bytes is used whole.
    for (char c : peer_id.substr(0, 8))
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
}

// `remote_choked` means the peer is choking us and `local_choked` that we are choking the peer, as
// the clientIsChoked and peerIsChoked entries show.
json peer_json(const Csnapshot_peer& p, int64_t size) {
    std::string flags;
    // Capitals mean data may flow, small letters that one side is interested but choked. A peer
    // that connected to us, lets us download, and wants data we are not giving gets "DuI".
    if (!p.remote_choked && p.local_interested)
        flags += 'D';
    else if (p.local_interested)
        flags += 'd';
    if (!p.local_choked && p.remote_interested)
        flags += 'U';
    else if (p.remote_interested)
        flags += 'u';
    if (!p.local_link)
        flags += 'I';
    // A size of 0 would divide by zero, so progress is 0 then. With size 1000 and 250 left it is
    // 0.75; the clamp below keeps an odd `left` from leaving the range 0 to 1.
    double progress = size > 0 ? static_cast<double>(size - p.left) / static_cast<double>(size) : 0;
    return json{{"address", dotted(p.ipa)},
                {"port", p.port},
                {"clientName", client_of(p.peer_id)},
                {"progress", std::clamp(progress, 0.0, 1.0)},
                {"rateToClient", p.down_rate},
                {"rateToPeer", p.up_rate},
                {"isDownloadingFrom", !p.remote_choked && p.local_interested},
                {"isUploadingTo", !p.local_choked && p.remote_interested},
                {"clientIsChoked", p.remote_choked},
                {"clientIsInterested", p.local_interested},
                {"peerIsChoked", p.local_choked},
                {"peerIsInterested", p.remote_interested},
                {"isIncoming", !p.local_link},
                {"isEncrypted", false},
                {"isUTP", false},
                {"flagStr", flags}};
}

} // namespace

// Gives the value of one field for one torrent. Null is reserved for unknown names, because
// torrent_get uses it to decide which fields to drop; a field that has no data must return 0, ""
// or an empty list.
json Crpc_handler::torrent_field(const Csnapshot_torrent& t, const Centry& e,
                                 const std::string& f) {
    // State 3 is a torrent whose metadata has not arrived: metadataPercentComplete is 0 for it,
    // and the progress fractions are held at 0.0 because its sizes say nothing yet.
    bool need_info = t.state == 3;
    if (f == "id")
        return e.id;
    if (f == "hashString")
        return hex_encode(t.info_hash);
    if (f == "name")
        return torrent_name(t);
    if (f == "status")
        return transmission_status(t);
    if (f == "totalSize")
        return t.size;
    if (f == "sizeWhenDone" || f == "leftUntilDone" || f == "percentDone" ||
        f == "desiredAvailable") {
        // These four count only the files that are not skipped, unlike totalSize, haveValid and
        // percentComplete, which cover the whole torrent.
        int64_t size = 0;
        int64_t left = 0;
        wanted_sizes(t, size, left);
        if (f == "sizeWhenDone")
            return size;
        if (f == "leftUntilDone" || f == "desiredAvailable")
            return left;
        return size > 0 && !need_info ? static_cast<double>(size - left) / static_cast<double>(size)
                                      : 0.0;
    }
    if (f == "percentComplete")
        return t.size > 0 && !need_info
                   ? static_cast<double>(t.size - t.left) / static_cast<double>(t.size)
                   : 0.0;
    if (f == "haveValid")
        return t.size - t.left;
    // Apart from startDate, which reuses the date of adding, these are answered with a fixed 0.
    if (f == "haveUnchecked" || f == "corruptEver" || f == "queuePosition" ||
        f == "bandwidthPriority" || f == "webseedsSendingToUs" || f == "recheckProgress" ||
        f == "startDate" || f == "secondsDownloading" || f == "secondsSeeding" ||
        f == "dateCreated" || f == "manualAnnounceTime")
        return f == "startDate" ? e.added_date : 0;
    if (f == "rateDownload")
        return t.down_rate;
    if (f == "rateUpload")
        return t.up_rate;
    if (f == "eta") {
        // -1 also covers a stopped or complete torrent, and the test on the rate keeps the
        // division below from dividing by zero. The result is in whole seconds, rounded down: 1000
        // bytes at 300 per second give 3.
        if (t.state == 0 || t.left == 0 || t.down_rate <= 0)
            return -1; // not available
        return t.left / t.down_rate;
    }
    if (f == "uploadedEver")
        return t.total_uploaded;
    if (f == "downloadedEver")
        return t.total_downloaded;
    if (f == "uploadRatio") {
        // The larger of the two is the base, so a torrent whose data was already on disk still
        // gets a ratio: 500 uploaded, 0 downloaded and 1000 bytes present give 0.5. With neither,
        // the ratio is -1.
        int64_t base = std::max(t.total_downloaded, t.size - t.left);
        return base > 0 ? static_cast<double>(t.total_uploaded) / static_cast<double>(base) : -1.0;
    }
    if (f == "peersConnected")
        return t.leechers + t.seeders;
    if (f == "peersGettingFromUs" || f == "peersSendingToUs") {
        int n = 0;
        for (const Csnapshot_peer& p : t.peers)
            n += f == "peersGettingFromUs" ? !p.local_choked && p.remote_interested
                                           : !p.remote_choked && p.local_interested;
        return n;
    }
    if (f == "peers") {
        json list = json::array();
        // Peers without an id are left out, so this list can be shorter than the counts above,
        // which include them.
        for (const Csnapshot_peer& p : t.peers)
            if (!p.peer_id.empty())
                list.push_back(peer_json(p, t.size));
        return list;
    }
    if (f == "files" || f == "fileStats" || f == "priorities" || f == "wanted") {
        json list = json::array();
        // The path is joined to the name without a separator, so file.path has to bring its own
        // slash.
        std::string name = torrent_name(t);
        for (const Csnapshot_file& file : t.files) {
            // The engine's priority is reduced to its sign. The skip mark -10 is tested first,
            // since it would otherwise read as low; skipping is reported through `wanted` alone.
            int priority = file.priority == -10 ? 0
                           : file.priority < 0  ? -1
                           : file.priority > 0  ? 1
                                                : 0;
            bool wanted = file.priority != -10;
            if (f == "files")
                list.push_back({{"name", name + file.path},
                                {"length", file.size},
                                {"bytesCompleted", file.size - file.left}});
            else if (f == "fileStats")
                list.push_back({{"bytesCompleted", file.size - file.left},
                                {"wanted", wanted},
                                {"priority", priority}});
            else if (f == "priorities")
                list.push_back(priority);
            else
                list.push_back(wanted ? 1 : 0);
        }
        return list;
    }
    if (f == "file-count")
        return t.files.size();
    if (f == "trackers" || f == "trackerStats") {
        json list = json::array();
        // Each tracker forms its own tier, so id and tier are the same running number.
        int id = 0;
        for (const std::string& url : t.trackers) {
            json tr{{"announce", url}, {"id", id}, {"tier", id}};
            std::string host = host_of(url);
            if (f == "trackers") {
                tr["scrape"] = "";
                tr["sitename"] = host;
            } else {
                tr["host"] = host;
                tr["sitename"] = host;
                tr["scrape"] = "";
                // The snapshot has one pair of counts per torrent, so every tracker row repeats
                // it. Whether an announce has happened is inferred from those counts being above
                // 0.
                tr["leecherCount"] = t.tracker_leechers;
                tr["seederCount"] = t.tracker_seeders;
                tr["downloadCount"] = -1;
                tr["isBackup"] = false;
                tr["hasAnnounced"] = t.tracker_leechers > 0 || t.tracker_seeders > 0;
                tr["hasScraped"] = false;
                tr["lastAnnounceSucceeded"] = t.tracker_leechers > 0 || t.tracker_seeders > 0;
                tr["lastAnnounceResult"] = "";
                tr["announceState"] = 0;
                tr["scrapeState"] = 0;
            }
            list.push_back(std::move(tr));
            id++;
        }
        return list;
    }
    if (f == "trackerList") {
        // One URL per line, each ended by a newline, the last one included.
        std::string list;
        for (const std::string& url : t.trackers)
            list += url + "\n";
        return list;
    }
    if (f == "downloadDir")
        return folder_of(t);
    if (f == "error")
        return t.error.empty() ? 0 : 3; // 3: a local error
    if (f == "errorString")
        return t.error;
    if (f == "addedDate")
        return e.added_date;
    if (f == "doneDate")
        return e.done_date;
    if (f == "activityDate")
        return e.active_date;
    if (f == "isFinished") {
        // Stopped by the engine at the seeding ratio, as Transmission means it.
        int ratio = server_.seeding_ratio();
        // With ratio 2 and 1000 bytes, 2000 must have been uploaded. A ratio of 0 never counts as
        // finished, and the torrent must also be stopped and complete.
        return t.state == 0 && t.size > 0 && t.left == 0 && ratio > 0 &&
               t.total_uploaded >= ratio * t.size;
    }
    if (f == "isStalled")
        return t.state == 1 && t.down_rate == 0 && t.up_rate == 0;
    if (f == "isPrivate")
        return false;
    if (f == "metadataPercentComplete")
        return need_info ? 0.0 : 1.0;
    if (f == "magnetLink")
        return server_.get_magnet_link(t.info_hash);
    if (f == "downloadLimit" || f == "uploadLimit" || f == "downloadLimited" ||
        f == "uploadLimited") {
        // Upload is filled in first, in bytes per second, and 0 means no limit. In that case the
        // number reported is the one torrent_set remembered in kB/s, so a client still sees the
        // value it set while the limit is off.
        int up = 0;
        int down = 0;
        server_.torrent_rate_limits(t.info_hash, up, down);
        if (f == "downloadLimited")
            return down > 0;
        if (f == "uploadLimited")
            return up > 0;
        int bytes = f == "downloadLimit" ? down : up;
        return bytes > 0              ? (bytes + kilo - 1) / kilo
               : f == "downloadLimit" ? e.down_kbps
                                      : e.up_kbps;
    }
    if (f == "honorsSessionLimits")
        return true;
    if (f == "seedRatioMode")
        return 0; // the session's
    if (f == "seedRatioLimit")
        return server_.seeding_ratio();
    if (f == "labels")
        return json::array();
    // An empty string and not null, so that the fields stay in the answer.
    if (f == "comment" || f == "creator")
        return "";
    return json(); // not a field of this engine
}

Crpc_handler::Cresult Crpc_handler::torrent_get(const json& args) {
    auto fields_arg = args.find("fields");
    if (fields_arg == args.end() || !fields_arg->is_array())
        return Cresult{"torrent-get needs \"fields\", a list of field names", json::object(),
                       -32602};
    std::vector<std::string> fields;
    // Entries that are not strings are skipped without an error; a list with no usable names gives
    // torrents with no fields.
    for (const json& f : *fields_arg)
        if (f.is_string())
            fields.push_back(f.get<std::string>());
    std::string format = "objects";
    if (rpc_args::string(args, "format", format) < 0 || (format != "objects" && format != "table"))
        return Cresult{"torrent-get: format is \"objects\" or \"table\"", json::object(), -32602};
    // One snapshot serves the whole answer, so the fields read from it agree with each other.
    std::vector<Csnapshot_torrent> torrents = snapshot(flags_for(fields));
    std::vector<const Csnapshot_torrent*> chosen;
    std::string problem;
    if (!select(args, torrents, chosen, problem))
        return Cresult{problem, json::object(), -32602};
    // Fields this engine does not have are left out, as Transmission leaves
    // out names it does not know.
    std::vector<std::string> known;
    // Testing the first torrent is enough, because null depends on the name alone and not on the
    // torrent. If nothing is chosen, no field is known, and a table then consists of one empty
    // header row.
    if (!chosen.empty()) {
        for (const std::string& f : fields)
            if (!torrent_field(*chosen.front(), entries_[chosen.front()->info_hash], f).is_null())
                known.push_back(f);
    }
    json list = json::array();
    if (format == "table")
        list.push_back(known);
    for (const Csnapshot_torrent* t : chosen) {
        const Centry& e = entries_[t->info_hash];
        if (format == "table") {
            json row = json::array();
            // The same list in the same order as the header row, which is what ties a value to its
            // column.
            for (const std::string& f : known)
                row.push_back(torrent_field(*t, e, f));
            list.push_back(std::move(row));
        } else {
            json o = json::object();
            for (const std::string& f : known)
                o[f] = torrent_field(*t, e, f);
            list.push_back(std::move(o));
        }
    }
    json a{{"torrents", std::move(list)}};
    // Only the "recently-active" form of ids gets this list, so that a client which polls for
    // changes can drop torrents that are gone.
    if (auto ids = args.find("ids");
        ids != args.end() && ids->is_string() && ids->get<std::string>() == "recently-active") {
        json gone = json::array();
        for (const auto& r : removed_)
            gone.push_back(r.first);
        a["removed"] = std::move(gone);
    }
    return Cresult{"success", std::move(a)};
}
