#include "foundation/alert.h"

#include <ctime>
#include <utility>

#include <arpa/inet.h>

#include "foundation/clock.h"
#include "foundation/net_address.h"
#include "foundation/stream.h"
#include "foundation/text.h"

Calert::Calert(int level, const sockaddr_in& remote, std::string message)
    : time_(now_seconds()), level_(level), message_(std::move(message)),
      source_(ipa_text(remote.sin_addr.s_addr) + ':' + number_text(ntohs(remote.sin_port))) {}

Calert::Calert(int level, const Cnet_address& remote, std::string message)
    : time_(now_seconds()), level_(level), message_(std::move(message)), source_(remote.text()) {}

Calert::Calert(int64_t time, int level, std::string message, std::string source)
    : time_(time), level_(level), message_(std::move(message)), source_(std::move(source)) {}

size_t Calert::pre_dump() const {
    return 16 + message_.size() + source_.size();
}

void Calert::dump(Cstream_writer& w) const {
    w.write_int(4, static_cast<uint32_t>(time_));
    w.write_int(4, static_cast<uint32_t>(level_));
    w.write_string(message_);
    w.write_string(source_);
}

void Calerts::push_back(const Calert& a) {
    alerts_.push_back(a);
    while (alerts_.size() > capacity)
        alerts_.pop_front();
}

size_t Calerts::pre_dump() const {
    size_t size = 0;
    for (const Calert& a : alerts_)
        size += a.pre_dump();
    return size;
}

void Calerts::dump(Cstream_writer& w) const {
    for (const Calert& a : alerts_)
        a.dump(w);
}

int64_t now_seconds() {
    return wall_seconds();
}
