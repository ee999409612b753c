#pragma once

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

    Cbencode_value(int64_t v = 0);
    Cbencode_value(int v) : Cbencode_value(static_cast<int64_t>(v)) {}
    Cbencode_value(std::string v);
    Cbencode_value(std::string_view v) : Cbencode_value(std::string(v)) {}
    Cbencode_value(const char* v) : Cbencode_value(std::string(v)) {}
    explicit Cbencode_value(const Cbuffer& bytes); // integer 0 when not valid
    explicit Cbencode_value(t_value_type type);     // an empty value of that kind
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
    Cbencode_value& set(const std::string& key, const Cbencode_value& v);
    Cbencode_value& append(const Cbencode_value& v);

    size_t encoded_size() const;
    size_t encode(void* destination) const;
    Cbuffer encode() const;

private:
    t_value_type type_ = vt_int;
    int64_t int_ = 0;
    std::string* string_ = nullptr;
    t_list* list_ = nullptr;
    t_map* map_ = nullptr;
};
