#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <netinet/in.h>

class Cnet_address;
class Cstream_writer;

// One entry of a log kept for the user. Levels follow syslog: 0 the engine
// cannot start, 3 errors, 4 warnings, 5 notices, 6 information, 7 diagnostics.
class Calert {
public:
    Calert() = default;
    // An alert about one connection: source is "a.b.c.d:port".
    Calert(int level, const sockaddr_in& remote, std::string message);
    // The same with "[a:b::c]:port" for an IPv6 remote.
    Calert(int level, const Cnet_address& remote, std::string message);
    Calert(int64_t time, int level, std::string message, std::string source);

    int64_t time() const { return time_; }
    int level() const { return level_; }
    const std::string& message() const { return message_; }
    const std::string& source() const { return source_; }

    // Serialised size: 16 + message length + source length.
    size_t pre_dump() const;
    // time, level, message, source; big-endian, strings length-prefixed.
    void dump(Cstream_writer& w) const;

private:
    int64_t time_ = 0;
    int32_t level_ = 0;
    std::string message_;
    std::string source_;
};

// The 250 most recent alerts, oldest first.
class Calerts {
public:
    static constexpr size_t capacity = 250;

    void push_back(const Calert& a);
    size_t size() const { return alerts_.size(); }
    bool empty() const { return alerts_.empty(); }
    const Calert& operator[](size_t i) const { return alerts_[i]; }
    auto begin() const { return alerts_.begin(); }
    auto end() const { return alerts_.end(); }
    // Sum of pre_dump over every alert.
    size_t pre_dump() const;
    void dump(Cstream_writer& w) const;

private:
    std::deque<Calert> alerts_;
};

// Seconds since 1970 from the system clock (wall_seconds), for what is stored
// or shown, as alert times; timers use the monotonic clock (clock.h).
int64_t now_seconds();
