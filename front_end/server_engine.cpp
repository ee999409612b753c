#include "front_end/server_engine.h"

#include <chrono>

#include "engine/server.h"
#include "rpc/rpc_server.h"

Cserver_engine::Cserver_engine() : server_(std::make_unique<Cserver>()) {}

Cserver_engine::~Cserver_engine() {
    remote_control_.reset();
    stop_engine_thread();
}

int Cserver_engine::add_torrent(const Cbuffer& metainfo, const std::string& destination) {
    return server_->add_torrent(metainfo, destination);
}

int Cserver_engine::open_link(const std::string& link) {
    return server_->open_link(link);
}

int Cserver_engine::close_torrent(const std::string& info_hash, bool delete_data) {
    return server_->close_torrent(info_hash, delete_data);
}

int Cserver_engine::pause_torrent(const std::string& info_hash) {
    return server_->pause_torrent(info_hash);
}

int Cserver_engine::unpause_torrent(const std::string& info_hash) {
    return server_->unpause_torrent(info_hash);
}

int Cserver_engine::recheck_torrent(const std::string& info_hash) {
    return server_->recheck_torrent(info_hash);
}

int Cserver_engine::announce(const std::string& info_hash) {
    return server_->announce(info_hash);
}

void Cserver_engine::set_file_priority(const std::string& info_hash, const std::string& path,
                                       int priority) {
    server_->set_file_priority(info_hash, path, priority);
}

std::string Cserver_engine::get_link(const std::string& info_hash) {
    return server_->get_link(info_hash);
}

std::string Cserver_engine::get_magnet_link(const std::string& info_hash) {
    return server_->get_magnet_link(info_hash);
}

bool Cserver_engine::torrent_details(const std::string& info_hash, Ctorrent_details& details) {
    return server_->torrent_details(info_hash, details);
}

Cbuffer Cserver_engine::get_status(int flags) {
    return server_->get_status(flags);
}

Cbuffer Cserver_engine::get_status(const std::string& info_hash, int flags) {
    return server_->get_status(std::string_view(info_hash), flags);
}

Cbuffer Cserver_engine::get_trackers() {
    return server_->get_trackers();
}

void Cserver_engine::set_trackers(const Cbuffer& accounts) {
    server_->set_trackers(accounts);
}

int Cserver_engine::torrent_rate_limits(const std::string& info_hash, int& upload, int& download) {
    return server_->torrent_rate_limits(info_hash, upload, download);
}
int Cserver_engine::set_torrent_rate_limits(const std::string& info_hash, int upload,
                                            int download) {
    return server_->set_torrent_rate_limits(info_hash, upload, download);
}

int Cserver_engine::bound_admin_port() const {
    return server_->bound_admin_port();
}
int Cserver_engine::bound_peer_port() const {
    return server_->bound_peer_port();
}
int Cserver_engine::bound_tracker_port() const {
    return server_->bound_tracker_port();
}
int Cserver_engine::peer_limit() const {
    return server_->peer_limit();
}
int Cserver_engine::seeding_ratio() const {
    return server_->seeding_ratio();
}
int Cserver_engine::upload_rate() const {
    return server_->upload_rate();
}
int Cserver_engine::download_rate() const {
    return server_->download_rate();
}
int Cserver_engine::upload_slots() const {
    return server_->upload_slots();
}
bool Cserver_engine::end_mode() const {
    return server_->end_mode();
}
void Cserver_engine::set_admin_port(int port) {
    server_->admin_port(port);
}
void Cserver_engine::set_peer_port(int port) {
    server_->peer_port(port);
}
void Cserver_engine::set_tracker_port(int port) {
    server_->tracker_port(port);
}
void Cserver_engine::set_peer_limit(int limit) {
    server_->peer_limit(limit);
}
void Cserver_engine::set_seeding_ratio(int ratio) {
    server_->seeding_ratio(ratio);
}
void Cserver_engine::set_upload_rate(int bytes_per_second) {
    server_->upload_rate(bytes_per_second);
}
void Cserver_engine::set_download_rate(int bytes_per_second) {
    server_->download_rate(bytes_per_second);
}
void Cserver_engine::set_upload_slots(int slots) {
    server_->upload_slots(slots);
}
void Cserver_engine::set_end_mode(bool on) {
    server_->end_mode(on);
}
int Cserver_engine::encryption() const {
    return server_->encryption();
}
void Cserver_engine::set_encryption(int mode) {
    server_->encryption(mode);
}
void Cserver_engine::set_public_ipa(uint32_t ipa) {
    server_->public_address(ipa == 0xffffffff ? Cnet_address() : Cnet_address::v4(ipa, 0));
}
void Cserver_engine::set_dir(const std::string& dir) {
    server_->dir(dir);
}
void Cserver_engine::set_data_dir(const std::string& dir) {
    server_->data_dir(dir);
}
void Cserver_engine::set_completed_dir(const std::string& dir) {
    server_->completed_dir(dir);
}
int Cserver_engine::move_torrent(const std::string& info_hash, const std::string& folder,
                                 std::string& problem) {
    return server_->move_torrent(info_hash, folder, &problem);
}
int Cserver_engine::move_progress(const std::string& info_hash, int64_t& done, int64_t& total) {
    return server_->move_progress(info_hash, done, total);
}

int Cserver_engine::dht_port_setting() const {
    return server_->dht_port_setting();
}
void Cserver_engine::set_dht_port(int port) {
    server_->dht_port(port);
}
int Cserver_engine::dht_nodes() {
    return server_->dht_node_count();
}
bool Cserver_engine::port_mapping() const {
    return server_->port_mapping();
}
bool Cserver_engine::local_discovery() const {
    return server_->local_discovery();
}
void Cserver_engine::set_port_mapping(bool on) {
    server_->port_mapping(on);
}
void Cserver_engine::set_local_discovery(bool on) {
    server_->local_discovery(on);
}
std::string Cserver_engine::port_mapping_status() {
    std::lock_guard<Cserver> g(*server_);
    return server_->port_mapping_status();
}

std::string Cserver_engine::set_remote_control(int port, const std::string& bind,
                                               const std::string& user,
                                               const std::string& password_record) {
    // Started again only when a setting changed: a restart drops the
    // clients' session ids.
    std::string key = std::to_string(port) + '\n' + bind + '\n' + user + '\n' + password_record;
    if (key == remote_control_key_ && (remote_control_ || port == 0))
        return {};
    remote_control_.reset();
    remote_control_key_ = key;
    if (port == 0)
        return {};
    Crpc_settings s;
    s.port = port;
    s.bind = bind.empty() ? std::string("127.0.0.1") : bind;
    s.user = user;
    s.password_record = password_record;
    auto r = std::make_unique<Crpc_server>(*server_);
    if (std::string problem = r->start(s); !problem.empty()) {
        remote_control_key_.clear();
        return problem;
    }
    remote_control_ = std::move(r);
    return {};
}

int Cserver_engine::remote_control_port() const {
    return remote_control_ ? remote_control_->bound_port() : 0;
}

void Cserver_engine::start_engine_thread() {
    if (thread_.joinable())
        return;
    thread_ = std::thread([server = server_.get()] { server->run(); });
}

void Cserver_engine::stop_engine_thread() {
    if (!thread_.joinable())
        return;
    // A stop that arrives while the engine is still binding its ports would
    // be undone when its loop starts; repeat it until the loop has ended.
    while (!server_->ended()) {
        server_->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_.join();
}
