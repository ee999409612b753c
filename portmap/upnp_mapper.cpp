/*
 * Maps ports on a UPnP router from a worker thread, so that blocking miniupnpc calls do not hold
 * up the caller. `want` leaves a port list and a flag under the mutex; `run` copies the list,
 * talks to the router with the mutex released, stores one report and calls `wake_`, after which
 * `take_report` collects it. Each round adds every wanted port again, which also renews the
 * leases. The router object is kept between rounds until a round with wanted ports fails.
 */
#include "portmap/upnp_mapper.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

namespace {

// UPnP error: the router keeps permanent leases only.
constexpr int only_permanent_leases = 725;

std::string protocol_name(const Cport_request& p) {
    return p.tcp ? "TCP" : "UDP";
}

// A code miniupnpc has no text for is shown by its number.
std::string error_text(int code) {
    const char* s = strupnperror(code);
    return s ? std::string(s) : "error " + std::to_string(code);
}

// A discovered router: its control address and our address on its network.
class Crouter {
public:
    Crouter() = default;
    Crouter(const Crouter&) = delete;
    Crouter& operator=(const Crouter&) = delete;
    ~Crouter() {
        if (found_)
            FreeUPNPUrls(&urls_);
    }

    // Empty on success, else why not.
    std::string discover() {
        int error = 0;
        // Collects answers for 2000 ms, over IPv4 only and with a TTL of 2.
        UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
        if (!devices)
            return "no UPnP router answered";
        char lan[64] = {};
        int r = UPNP_GetValidIGD(devices, &urls_, &data_, lan, sizeof(lan));
        // The list can go now: `urls_` and `data_` hold what the later calls need.
        freeUPNPDevlist(devices);
        if (r == 0)
            return "no UPnP internet gateway found";
        // Set before the result is judged, because a device that is no gateway has filled `urls_`
        // too, and the destructor must free it.
        found_ = true;
        if (r != 1 && r != 2) {
            return "the UPnP device found is not an internet gateway";
        }
        lan_ = lan;
        return {};
    }

    // 0, or the UPnP error code. `lease` becomes 0 when the router keeps
    // permanent leases only.
    int add(const Cport_request& p, int& lease) {
        // The same number serves as the external and the internal port, so the peers see the port
        // we listen on.
        std::string port = std::to_string(p.port);
        std::string seconds = std::to_string(lease);
        int r = UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(),
                                    port.c_str(), lan_.c_str(), "Harvane", protocol_name(p).c_str(),
                                    nullptr, seconds.c_str());
        // `lease` is the caller's variable, shared by the ports of a round. With 3600 and a
        // refusal for permanent leases, this port is retried with "0" and the next port asks for 0
        // straight away. The test for 0 avoids repeating an identical request.
        if (r == only_permanent_leases && lease != 0) {
            lease = 0;
            r = UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(),
                                    port.c_str(), lan_.c_str(), "Harvane", protocol_name(p).c_str(),
                                    nullptr, "0");
        }
        return r;
    }

    void remove(const Cport_request& p) {
        std::string port = std::to_string(p.port);
        UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(),
                               protocol_name(p).c_str(), nullptr);
    }

    // Network order; 0 when the call fails or the router's text is no IPv4 address.
    uint32_t external_ipa() {
        char text[40] = {};
        if (UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, text) != 0)
            return 0;
        in_addr a{};
        return inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
    }

private:
    bool found_ = false;
    UPNPUrls urls_{};
    IGDdatas data_{};
    std::string lan_;
};

} // namespace

Cupnp_mapper::Cupnp_mapper(std::function<void()> wake, int lease_seconds)
    : wake_(std::move(wake)), lease_seconds_(lease_seconds) {
    // Started in the body, when every member `run` uses has been initialised.
    thread_ = std::thread([this] { run(); });
}

Cupnp_mapper::~Cupnp_mapper() {
    {
        // Setting the flag under the mutex keeps the thread from missing it between testing its
        // condition and going to sleep. The join then waits for a round in progress and for the
        // removals at the end of `run`.
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Cupnp_mapper::want(std::vector<Cport_request> ports) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // An unchanged list starts no round, so callers may repeat it freely. `wanted_` starts
        // empty, so a first empty list does nothing either.
        if (ports == wanted_)
            return;
        wanted_ = std::move(ports);
        wanted_changed_ = true;
    }
    changed_.notify_all();
}

std::optional<Cmapping_report> Cupnp_mapper::take_report() {
    std::lock_guard<std::mutex> g(mutex_);
    auto r = std::move(report_);
    // A moved-from optional still counts as filled; without the reset the next call would return a
    // hollow report.
    report_.reset();
    return r;
}

void Cupnp_mapper::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<Crouter> router;
    std::vector<Cport_request> mapped;
    // No timed round is due until a first list has been handled.
    Clock::time_point next = Clock::time_point::max();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The result is ignored on purpose: a timeout leaves both flags false and means that a
        // renewal or retry is due with the same list.
        changed_.wait_until(lock, next, [&] { return stop_ || wanted_changed_; });
        if (stop_)
            break;
        std::vector<Cport_request> wanted = wanted_;
        // Cleared together with the copy, so changes made during the round set it again and lead
        // to one more round with the latest list.
        wanted_changed_ = false;
        lock.unlock();

        Cmapping_report report;
        // Starts from the configured lease each round, since `add` may set it to 0.
        int lease = lease_seconds_;
        if (!router) {
            router = std::make_unique<Crouter>();
            if (std::string problem = router->discover(); !problem.empty()) {
                router.reset();
                report.text = "UPnP: " + problem;
            }
        }
        if (router) {
            // Only ports no longer wanted are removed; the others stay in place and are renewed by
            // the `add` below.
            for (const auto& p : mapped)
                if (std::find(wanted.begin(), wanted.end(), p) == wanted.end())
                    router->remove(p);
            mapped.clear();
            std::string done;
            for (const auto& p : wanted) {
                if (int r = router->add(p, lease); r != 0) {
                    report.text = "UPnP: the router refused " + protocol_name(p) + " " +
                                  std::to_string(p.port) + ": " + error_text(r);
                    break;
                }
                mapped.push_back(p);
                done +=
                    (done.empty() ? "" : " and ") + protocol_name(p) + " " + std::to_string(p.port);
            }
            // A missing address does not fail the round: the text then shows "?" in its place.
            report.external_ipa = router->external_ipa();
            if (report.text.empty() && !wanted.empty()) {
                report.ok = true;
                char ip[INET_ADDRSTRLEN] = "?";
                in_addr a{report.external_ipa};
                if (report.external_ipa)
                    inet_ntop(AF_INET, &a, ip, sizeof(ip));
                report.text = "UPnP: " + done + " mapped on " + ip +
                              (lease ? " for " + std::to_string(lease) + " s" : " (permanent)");
            } else if (!report.ok && report.text.empty()) {
                report.text = "UPnP: nothing to map";
            }
            // A router that refused may be another one next time.
            if (!report.ok && !wanted.empty())
                router.reset();
        }
        // Renewed at half the lease; a failure or a permanent lease is
        // looked at again after the retry time.
        auto wait = report.ok && lease ? std::chrono::seconds(std::max(lease / 2, 1))
                                       : std::chrono::seconds(retry_seconds);
        // A lease of 3600 is renewed after 1800 s; a lease of 1 halves to 0, which the maximum
        // lifts to 1 s. An empty list leaves `ok` false, so it waits the retry time too.
        next = Clock::now() + wait;

        lock.lock();
        // Replaces a report nobody has taken yet. The mutex is released before `wake_`, so the
        // callback may call `take_report` or `want` without deadlock; a change made in that gap is
        // seen because the wait tests its condition first.
        report_ = report;
        lock.unlock();
        wake_();
        lock.lock();
    }
    lock.unlock();
    if (router)
        for (const auto& p : mapped)
            router->remove(p);
}
