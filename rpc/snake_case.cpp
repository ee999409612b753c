/*
 * Converts names between snake_case and the older mixed spelling. Going to snake_case is a rule on
 * single characters, but the way back is ambiguous, since an underscore may stand for a hyphen or
 * for a capital. The way back therefore uses a table built by running the known names through the
 * forward rule. Request params are translated with that table at their top level, while reply keys
 * go through the rule at every depth.
 */
#include "rpc/snake_case.h"

#include <cctype>
#include <unordered_map>

namespace {

// Every name a request may carry: arguments, torrent fields, session keys.
const char* const classic_names[] = {
    // arguments
    "ids", "fields", "format", "metainfo", "filename", "download-dir", "paused",
    "delete-local-data", "files-wanted", "files-unwanted", "priority-high", "priority-normal",
    "priority-low", "downloadLimit", "downloadLimited", "uploadLimit", "uploadLimited", "path",
    "speed-limit-down", "speed-limit-down-enabled", "speed-limit-up", "speed-limit-up-enabled",
    "seedRatioLimit", "seedRatioLimited", "peer-port", "peer-limit-global",
    "peer-limit-per-torrent", "upload-slots",
    // torrent fields
    "id", "hashString", "name", "status", "totalSize", "sizeWhenDone", "leftUntilDone",
    "percentDone", "desiredAvailable", "percentComplete", "haveValid", "haveUnchecked",
    "corruptEver", "queuePosition", "bandwidthPriority", "webseedsSendingToUs", "recheckProgress",
    "startDate", "secondsDownloading", "secondsSeeding", "dateCreated", "manualAnnounceTime",
    "rateDownload", "rateUpload", "eta", "uploadedEver", "downloadedEver", "uploadRatio",
    "peersConnected", "peersGettingFromUs", "peersSendingToUs", "peers", "files", "fileStats",
    "priorities", "wanted", "file-count", "trackers", "trackerStats", "trackerList", "downloadDir",
    "error", "errorString", "addedDate", "doneDate", "activityDate", "isFinished", "isStalled",
    "isPrivate", "metadataPercentComplete", "magnetLink", "honorsSessionLimits", "seedRatioMode",
    "labels", "comment", "creator",
    // session keys
    "rpc-version", "rpc-version-minimum", "rpc-version-semver", "version", "incomplete-dir",
    "incomplete-dir-enabled", "peer-port-random-on-start", "alt-speed-enabled", "alt-speed-down",
    "alt-speed-up", "alt-speed-time-enabled", "alt-speed-time-begin", "alt-speed-time-end",
    "alt-speed-time-day", "idle-seeding-limit", "idle-seeding-limit-enabled", "dht-enabled",
    "lpd-enabled", "pex-enabled", "utp-enabled", "port-forwarding-enabled", "encryption",
    "blocklist-enabled", "blocklist-size", "download-queue-enabled", "download-queue-size",
    "seed-queue-enabled", "seed-queue-size", "queue-stalled-enabled", "start-added-torrents",
    "rename-partial-files", "trash-original-torrent-files", "script-torrent-done-enabled",
    "cache-size-mb", "config-dir", "units"};

const std::unordered_map<std::string, std::string>& classic_by_snake() {
    // Built on the first call and never freed, so the returned reference stays good even while
    // other statics are destroyed.
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string, std::string>;
        // emplace keeps the first entry for a key. "download-dir" is listed before "downloadDir",
        // so "download_dir" maps to "download-dir"; with_classic_names counts on that order.
        for (const char* name : classic_names)
            t->emplace(snake_case_of(name), name);
        return t;
    }();
    return *table;
}

} // namespace

std::string snake_case_of(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    for (char c : name) {
        if (c == '-')
            out += '_';
        else if (std::isupper(static_cast<unsigned char>(c))) {
            // Each capital gets its own underscore, even a leading one: "hashString" becomes
            // "hash_string", and "Ids" would become "_ids".
            out += '_';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else
            out += c;
    }
    return out;
}

std::string classic_name_of(std::string_view snake) {
    // The keys are snake_case, so a name already in the classic spelling, such as "hashString", is
    // not found and comes back unchanged.
    auto i = classic_by_snake().find(std::string(snake));
    return i == classic_by_snake().end() ? std::string(snake) : i->second;
}

nlohmann::json with_snake_case_keys(const nlohmann::json& value) {
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& v : value)
            out.push_back(with_snake_case_keys(v));
        return out;
    }
    // Scalars end the recursion as they are: a string value keeps its spelling even if it is
    // itself a name.
    if (!value.is_object())
        return value;
    nlohmann::json out = nlohmann::json::object();
    // If two keys of one object fold to the same name, the one visited later replaces the earlier.
    for (auto i = value.begin(); i != value.end(); ++i)
        out[snake_case_of(i.key())] = with_snake_case_keys(i.value());
    return out;
}

nlohmann::json with_classic_names(const nlohmann::json& params, bool torrent_fields) {
    nlohmann::json out = nlohmann::json::object();
    // Null params give an empty object. A non-empty array would throw at key(), so callers must
    // pass an object.
    for (auto i = params.begin(); i != params.end(); ++i) {
        std::string key = classic_name_of(i.key());
        const nlohmann::json& v = i.value();
        if (key == "fields" && v.is_array()) {
            nlohmann::json names = nlohmann::json::array();
            // "download_dir" is the session's "download-dir" but a
            // torrent's "downloadDir": the only name two spellings share.
            for (const auto& f : v) {
                std::string name =
                    f.is_string() ? classic_name_of(f.get<std::string>()) : std::string();
                // Only entries of the "fields" list are switched here; a "download_dir" key still
                // becomes "download-dir", as an argument needs.
                if (torrent_fields && name == "download-dir")
                    name = "downloadDir";
                // An entry that is not a string is passed on in its place, not dropped.
                names.push_back(f.is_string() ? nlohmann::json(name) : f);
            }
            out[key] = std::move(names);
        } else if (key == "ids" && v.is_string() && v.get<std::string>() == "recently_active") {
            out[key] = "recently-active";
        } else {
            // Values are copied without a look inside, so keys of nested objects keep their
            // spelling.
            out[key] = v;
        }
    }
    return out;
}
