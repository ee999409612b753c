#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/buffer.h"

// One bencoded value: integer, byte string, list or dictionary. Accessors never
// fail: asking for a kind the value is not yields that kind's empty form.
class Cbencode_value {
public:
    enum t_value_type { vt_int, vt_string, vt_list, vt_dictionary };
    using t_list = std::vector<Cbencode_value>;
    // std::string orders bytes as unsigned values, a prefix first.
    using t_map = std::map<std::string, Cbencode_value>;

    // Nesting deeper than this fails to parse.
    static constexpr int max_depth = 256;
    // gzip input may itself hold gzip input, up to this many layers.
    static constexpr int max_gzip_layers = 8;

    Cbencode_value(int64_t v = 0);
    Cbencode_value(int v) : Cbencode_value(static_cast<int64_t>(v)) {}
    // Any other integer type (size_t, uint32_t, ...), which would otherwise be
    // ambiguous between the two above.
    template <std::integral T> Cbencode_value(T v) : Cbencode_value(static_cast<int64_t>(v)) {}
    Cbencode_value(std::string v);
    Cbencode_value(std::string_view v) : Cbencode_value(std::string(v)) {}
    Cbencode_value(const char* v) : Cbencode_value(std::string(v)) {}
    explicit Cbencode_value(const Cbuffer& bytes); // integer 0 when not valid
    explicit Cbencode_value(t_value_type type);    // an empty value of that kind
    Cbencode_value(const Cbencode_value&);
    Cbencode_value(Cbencode_value&&) noexcept;
    Cbencode_value& operator=(const Cbencode_value&);
    Cbencode_value& operator=(Cbencode_value&&) noexcept;
    ~Cbencode_value();

    // 0 on success, 1 on failure. gzip input (longer than 9 bytes, starting
    // 1f 8b 08) is inflated first. Bytes after the value are ignored.
    int parse(const void* data, size_t size);
    int parse(std::string_view bytes) { return parse(bytes.data(), bytes.size()); }

    t_value_type type() const { return type_; }
    int64_t integer() const;
    const std::string& string() const;
    const t_list& list() const;
    const t_map& dictionary() const;

    const Cbencode_value& find(std::string_view key) const;
    bool has(std::string_view key) const;
    // Both make the value a dictionary (or list) first when it is not one, and
    // return *this so that calls chain.
    Cbencode_value& set(const std::string& key, const Cbencode_value& v);
    Cbencode_value& set(const std::string& key, Cbencode_value&& v);
    Cbencode_value& append(const Cbencode_value& v);
    Cbencode_value& append(Cbencode_value&& v);

    // Same kind and same content.
    bool operator==(const Cbencode_value& other) const;

    size_t encoded_size() const;
    size_t encode(void* destination) const;
    Cbuffer encode() const;

private:
    class Cparser;
    void reset(t_value_type type);
    void destroy();
    void take(Cbencode_value&& other) noexcept;
    unsigned char* encode_to(unsigned char* w) const;

    t_value_type type_ = vt_int;
    // The content of the current kind. Strings and lists are held in place
    // (fewer allocations when parsing); a dictionary lives on the heap since
    // std::map may not hold a type that is not yet complete.
    union {
        int64_t int_ = 0;
        std::string string_;
        t_list list_;
        t_map* map_;
    };
};
