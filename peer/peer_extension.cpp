/*
 * Routes a link's messages to its extensions by id: all_ owns them, by_id_ borrows pointers for
 * lookup, and connected() and step() reach them in registration order.
 */
#include "peer/peer_extension.h"

void Cpeer_extensions::add(std::initializer_list<unsigned char> ids,
                           std::unique_ptr<Cpeer_extension> extension) {
    // An extension whose ids are all taken still gets connected() and step().
    for (unsigned char id : ids)
        if (!find(id))
            by_id_.emplace_back(id, extension.get());
    all_.push_back(std::move(extension));
}

Cpeer_extension* Cpeer_extensions::find(unsigned char id) const {
    for (const auto& [registered, extension] : by_id_)
        if (registered == id)
            return extension;
    return nullptr;
}

void Cpeer_extensions::connected(Cpeer_link& link) {
    for (const auto& e : all_)
        e->connected(link);
}

void Cpeer_extensions::step(Cpeer_link& link) {
    for (const auto& e : all_)
        e->step(link);
}
