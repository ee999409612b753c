#include "tracker/detail/torrent_view.h"

#include "torrent/torrent.h"
#include "tracker/accounts.h"
#include "tracker/detail/global_ipv6.h"

namespace {

class Ctorrent_view : public Ctracker_torrent_view {
public:
    Ctorrent_view(Ctorrent& torrent, const Ctracker_accounts* accounts)
        : t_(torrent), accounts_(accounts) {}

    const std::string& info_hash() const override { return t_.info_hash; }
    const std::string& peer_id() const override { return t_.peer_id; }
    int64_t downloaded() const override { return t_.downloaded; }
    // Unknown (-1) until the info dictionary is in: a torrent that has none
    // yet tells trackers it lacks one block, as other clients do, so that it
    // counts as a leecher and is sent seeders.
    int64_t left() const override { return t_.left < 0 ? 16384 : t_.left; }
    int64_t uploaded() const override { return t_.uploaded; }
    bool running() const override { return t_.running; }
    std::vector<std::string>& trackers() override { return t_.trackers; }
    void set_swarm(int32_t leechers, int32_t seeders) override {
        t_.leechers = leechers;
        t_.seeders = seeders;
    }
    void add_new_peer(const Cnet_address& peer) override { t_.add_new_peer(peer); }
    void alert(const Calert& a) override { t_.alert(a); }

    int bound_peer_port() const override { return t_.server ? t_.server->bound_peer_port() : 0; }
    uint32_t public_ipa() const override { return t_.server ? t_.server->public_ipa() : 0; }
    bool accepting_peers() const override { return t_.server && t_.server->accepting_peers(); }
    uint32_t bind_ipa() const override { return t_.server ? t_.server->bind_ipa() : 0; }
    Cnet_address public_ipv6() const override { return global_ipv6_address(bind_net_address()); }
    bool tracker_account(const std::string& host, std::string& user,
                         std::string& password) const override {
        return find_account(host, user, password);
    }

private:
    bool find_account(const std::string& host, std::string& user, std::string& password) const;

    Ctorrent& t_;
    const Ctracker_accounts* accounts_;
};

bool Ctorrent_view::find_account(const std::string& host, std::string& user,
                                 std::string& password) const {
    const Ctracker_account* a = accounts_ ? accounts_->find(host) : nullptr;
    if (!a)
        return false;
    user = a->user;
    password = a->pass;
    return true;
}

} // namespace

std::unique_ptr<Ctracker_torrent_view> make_torrent_view(Ctorrent& torrent,
                                                         const Ctracker_accounts* accounts) {
    return std::make_unique<Ctorrent_view>(torrent, accounts);
}
