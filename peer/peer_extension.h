#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

class Cpeer_link;

// A family of peer messages beyond the core ones (ids 0 to 8), with the state
// it keeps for one link. A link hands it every message of the ids it was
// registered for (Cpeer_link::add_extension), so that a new extension needs
// no change to the link.
class Cpeer_extension {
public:
    virtual ~Cpeer_extension() = default;

    // A message of one of its ids; `payload` follows the id byte, `size`
    // bytes of it, and may be shorter than the message needs.
    virtual void handle(Cpeer_link& link, unsigned char id, const unsigned char* payload,
                        size_t size) = 0;
    // The handshake is done; the link's bitfield is queued right after.
    virtual void connected(Cpeer_link&) {}
    // Once per pass of the loop before the link asks for blocks, whatever
    // the link's state.
    virtual void step(Cpeer_link&) {}
};

// The extensions of one link, by message id.
class Cpeer_extensions {
public:
    // An id already taken stays with the extension registered first.
    void add(std::initializer_list<unsigned char> ids, std::unique_ptr<Cpeer_extension> extension);
    // The extension registered for `id`, or null.
    Cpeer_extension* find(unsigned char id) const;
    void connected(Cpeer_link& link);
    void step(Cpeer_link& link);

private:
    std::vector<std::unique_ptr<Cpeer_extension>> all_;
    std::vector<std::pair<unsigned char, Cpeer_extension*>> by_id_;
};
