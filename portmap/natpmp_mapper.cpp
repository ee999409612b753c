#include "portmap/natpmp_mapper.h"

#include <algorithm>
#include <string>

#include <arpa/inet.h>
#include <sys/time.h>

namespace {

std::string failure(int code) {
    const char* s = strnatpmperr(code);
    return "NAT-PMP: " + std::string(s ? s : "error " + std::to_string(code));
}

std::string port_text(const Cport_request& p) {
    return std::string(p.tcp ? "TCP " : "UDP ") + std::to_string(p.port);
}

} // namespace

Cnatpmp_mapper::~Cnatpmp_mapper() {
    if (mapped_.empty())
        return;
    close();
    if (initnatpmp(&natpmp_, gateway_ ? 1 : 0, gateway_) < 0)
        return;
    open_ = true;
    // A lifetime of 0 removes a mapping; each request goes out at once.
    for (const auto& p : mapped_)
        sendnewportmappingrequest(&natpmp_, p.tcp ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP,
                                  p.port, 0, 0);
    close();
}

void Cnatpmp_mapper::close() {
    if (open_)
        closenatpmp(&natpmp_);
    open_ = false;
    in_flight_ = false;
}

void Cnatpmp_mapper::want(std::vector<Cport_request> ports, uint32_t gateway) {
    if (ports == wanted_ && gateway == gateway_)
        return;
    // Ports no longer wanted are dropped in the next round.
    for (const auto& p : mapped_)
        if (std::find(ports.begin(), ports.end(), p) == ports.end())
            jobs_.push_back({false, p, 0});
    wanted_ = std::move(ports);
    gateway_ = gateway;
    if (wanted_.empty() && jobs_.empty())
        return;
    // A round under way ends first; the next one starts at once.
    if (in_flight_)
        rerun_ = true;
    else
        next_round_ = Clock::time_point::min();
}

void Cnatpmp_mapper::begin_round(Clock::time_point now) {
    next_round_ = Clock::time_point::max();
    close();
    if (initnatpmp(&natpmp_, gateway_ ? 1 : 0, gateway_) < 0) {
        report_ = {false, "NAT-PMP: no gateway found", 0};
        next_round_ = now + std::chrono::seconds(retry_seconds);
        jobs_.clear();
        return;
    }
    open_ = true;
    report_ = {};
    granted_ = lifetime_;
    jobs_.push_front({true, {}, 0});
    for (const auto& p : wanted_)
        jobs_.push_back({false, p, lifetime_});
}

bool Cnatpmp_mapper::send(const Cjob& job) {
    int r = job.address ? sendpublicaddressrequest(&natpmp_)
                        : sendnewportmappingrequest(
                              &natpmp_, job.port.tcp ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP,
                              job.port.port, job.port.port, job.lifetime);
    in_flight_ = r >= 0;
    if (!in_flight_)
        report_ = {false, failure(r), report_.external_ipa};
    return in_flight_;
}

void Cnatpmp_mapper::handles(Csocket_set& read, int& timeout_ms, Clock::time_point now) {
    if (now >= next_round_)
        timeout_ms = 0;
    else if (next_round_ != Clock::time_point::max()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_round_ - now).count();
        if (ms < timeout_ms)
            timeout_ms = static_cast<int>(ms);
    }
    if (!in_flight_)
        return;
    read.add(natpmp_.s);
    timeval t{};
    if (getnatpmprequesttimeout(&natpmp_, &t) == 0) {
        int ms = static_cast<int>(t.tv_sec * 1000 + t.tv_usec / 1000);
        if (ms < timeout_ms)
            timeout_ms = ms < 0 ? 0 : ms;
    }
}

std::optional<Cmapping_report> Cnatpmp_mapper::step(const Csocket_set& read,
                                                    Clock::time_point now) {
    if (!in_flight_ && now >= next_round_)
        begin_round(now);
    if (!open_) {
        if (!report_.text.empty()) {
            auto r = report_;
            report_.text.clear();
            return r;
        }
        return std::nullopt;
    }
    if (in_flight_) {
        // libnatpmp resends when its timer ran out and reads when an answer
        // waits; both are cheap to ask for.
        natpmpresp_t response{};
        int r = readnatpmpresponseorretry(&natpmp_, &response);
        if (r == NATPMP_TRYAGAIN)
            return std::nullopt;
        in_flight_ = false;
        Cjob job = jobs_.front();
        jobs_.pop_front();
        if (r < 0) {
            report_.ok = false;
            report_.text = failure(r);
            jobs_.clear();
        } else if (job.address) {
            report_.external_ipa = response.pnu.publicaddress.addr.s_addr;
        } else if (job.lifetime == 0) {
            mapped_.erase(std::remove(mapped_.begin(), mapped_.end(), job.port), mapped_.end());
        } else {
            if (std::find(mapped_.begin(), mapped_.end(), job.port) == mapped_.end())
                mapped_.push_back(job.port);
            granted_ = std::min(granted_, response.pnu.newportmapping.lifetime);
        }
    }
    while (!in_flight_ && !jobs_.empty())
        if (!send(jobs_.front()))
            jobs_.clear();
    if (in_flight_)
        return std::nullopt;
    // The round is over: a report, and the next round at half the lease.
    Cmapping_report r = report_;
    if (r.text.empty() && !wanted_.empty()) {
        r.ok = true;
        std::string ports;
        for (const auto& p : mapped_)
            ports += (ports.empty() ? "" : " and ") + port_text(p);
        char ip[INET_ADDRSTRLEN] = "?";
        in_addr a{r.external_ipa};
        if (r.external_ipa)
            inet_ntop(AF_INET, &a, ip, sizeof(ip));
        r.text =
            "NAT-PMP: " + ports + " mapped on " + ip + " for " + std::to_string(granted_) + " s";
    }
    close();
    next_round_ = now + (r.ok ? std::chrono::seconds(std::max<uint32_t>(granted_ / 2, 1))
                              : std::chrono::seconds(retry_seconds));
    if (rerun_)
        next_round_ = now;
    rerun_ = false;
    report_ = {};
    if (r.text.empty())
        return std::nullopt;
    return r;
}
