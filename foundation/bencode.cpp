/*
 * Turns bencoded bytes, gzipped or plain, into a tree of values and back. parse() strips the gzip
 * layers, lets Cparser descend recursively through the bytes and moves the resulting tree into
 * place. Each value is a tagged union: type_ says which member is alive, so tag and member must
 * change together, mostly through reset(), destroy() and take(). Encoding walks the tree twice,
 * with encoded_size() and then encode_to(); the two must agree to the byte, because the buffer is
 * allocated from the first.
 */
#include "foundation/bencode.h"

#include <cstring>
#include <utility>

#include "foundation/gzip.h"

namespace {

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a signed decimal the lenient way: leading white space, an optional
// sign, then digits up to the first other byte; no digits read as 0. Values
// beyond the 64-bit range saturate.
int64_t read_decimal(const unsigned char* r, const unsigned char* end) {
    while (r < end && is_space(*r))
        r++;
    bool negative = false;
    if (r < end && (*r == '-' || *r == '+'))
        negative = *r++ == '-';
    const uint64_t limit = negative ? uint64_t(1) << 63 : INT64_MAX;
    uint64_t value = 0;
    for (; r < end && is_digit(*r); r++) {
        unsigned digit = *r - '0';
        // Tested before multiplying, so that value * 10 + digit never passes the limit. After
        // 922337203685477580 a 7 still fits INT64_MAX, while an 8 lowers the bound to
        // 922337203685477579 and saturates.
        if (value > (limit - digit) / 10) {
            value = limit;
            for (; r < end && is_digit(*r); r++)
                ;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

size_t decimal_size(uint64_t v) {
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

unsigned char* write_decimal(unsigned char* w, uint64_t v) {
    // 20 digits hold the largest uint64_t, 18446744073709551615. They come out lowest first, so
    // 507 is stored as 7, 0, 5 and copied back to front.
    unsigned char digits[20];
    size_t n = 0;
    do {
        digits[n++] = static_cast<unsigned char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *w++ = digits[--n];
    return w;
}

// Negates in unsigned arithmetic, because the magnitude of INT64_MIN, 2^63, does not fit in
// int64_t.
uint64_t magnitude(int64_t v) {
    return v < 0 ? 0 - static_cast<uint64_t>(v) : v;
}

size_t string_size(size_t length) {
    return decimal_size(length) + 1 + length;
}

unsigned char* write_string(unsigned char* w, const std::string& s) {
    w = write_decimal(w, s.size());
    *w++ = ':';
    if (!s.empty())
        memcpy(w, s.data(), s.size());
    return w + s.size();
}

} // namespace

// Reads one value from a range of bytes, building it in place. Nesting is
// bounded by max_depth so that hostile input cannot exhaust the stack.
class Cbencode_value::Cparser {
public:
    Cparser(const unsigned char* begin, const unsigned char* end) : r_(begin), end_(end) {}

    // Reads the value at r_ into v and leaves r_ just past it. On false, v may hold a partly built
    // tree and r_ may stand in the middle of a value, so the caller has to give up as well.
    bool read(Cbencode_value& v, int depth) {
        if (r_ >= end_)
            return false;
        unsigned char c = *r_;
        if (is_digit(c)) {
            v.reset(vt_string);
            return read_string(v.string_);
        }
        switch (c) {
        case 'i': {
            // The first 'e' ends the integer, whatever stands before it: i12x4e reads as 12, ie as
            // 0, and reading goes on after the 'e'.
            const void* e = memchr(r_ + 1, 'e', end_ - r_ - 1);
            if (!e)
                return false;
            const unsigned char* stop = static_cast<const unsigned char*>(e);
            v.reset(vt_int);
            v.int_ = read_decimal(r_ + 1, stop);
            r_ = stop + 1;
            return true;
        }
        case 'l':
            // The outermost value has depth 0, so 256 containers may nest (depths 0 to 255) and
            // one more fails. A string or integer at depth 256 is still read.
            if (depth >= max_depth)
                return false;
            v.reset(vt_list);
            r_++;
            for (;;) {
                if (r_ >= end_)
                    return false;
                if (*r_ == 'e')
                    break;
                v.list_.emplace_back();
                if (!read(v.list_.back(), depth + 1))
                    return false;
            }
            r_++;
            return true;
        case 'd':
            if (depth >= max_depth)
                return false;
            v.reset(vt_dictionary);
            r_++;
            for (;;) {
                if (r_ >= end_)
                    return false;
                if (*r_ == 'e')
                    break;
                std::string key;
                // The digit check keeps a bare colon from being read as an empty key.
                if (!is_digit(*r_) || !read_string(key))
                    return false;
                if (!read(entry(*v.map_, std::move(key)), depth + 1))
                    return false;
            }
            r_++;
            return true;
        default:
            return false;
        }
    }

private:
    // The slot for a key, emptied if the key came before. Keys usually arrive
    // sorted, so the common case appends at the end without a search.
    static Cbencode_value& entry(t_map& map, std::string&& key) {
        // A key above the last one must be new. Otherwise the map is searched: after a and c, a
        // key b is inserted between them, while a second a replaces the first, so the last
        // duplicate wins.
        if (map.empty() || map.rbegin()->first < key)
            return map.emplace_hint(map.end(), std::move(key), Cbencode_value())->second;
        auto [it, inserted] = map.try_emplace(std::move(key));
        if (!inserted)
            it->second = Cbencode_value();
        return it->second;
    }

    // A length (its leading digits; other bytes up to the colon are skipped),
    // a colon and that many bytes. A length beyond 32 bits fails.
    bool read_string(std::string& s) {
        const void* colon_found = memchr(r_, ':', end_ - r_);
        if (!colon_found)
            return false;
        const unsigned char* colon = static_cast<const unsigned char*>(colon_found);
        uint64_t length = 0;
        for (const unsigned char* p = r_; p < colon && is_digit(*p); p++) {
            length = length * 10 + (*p - '0');
            // Checked at each digit, so length cannot overflow 64 bits however many digits come.
            if (length > INT32_MAX)
                return false;
        }
        r_ = colon + 1;
        if (static_cast<uint64_t>(end_ - r_) < length)
            return false;
        s.assign(reinterpret_cast<const char*>(r_), length);
        r_ += length;
        return true;
    }

    const unsigned char* r_;
    const unsigned char* end_;
};

Cbencode_value::Cbencode_value(int64_t v) : type_(vt_int), int_(v) {}

Cbencode_value::Cbencode_value(std::string v) : type_(vt_string), string_(std::move(v)) {}

Cbencode_value::Cbencode_value(const Cbuffer& bytes) {
    if (parse(bytes.data(), bytes.size()))
        reset(vt_int);
}

Cbencode_value::Cbencode_value(t_value_type type) {
    reset(type);
}

// Deep copy: a dictionary gets a map of its own, so each map has one owner that deletes it.
// Strings and lists need placement new, since no such object lives in the union yet.
Cbencode_value::Cbencode_value(const Cbencode_value& other) : type_(other.type_) {
    switch (type_) {
    case vt_int:
        int_ = other.int_;
        break;
    case vt_string:
        new (&string_) std::string(other.string_);
        break;
    case vt_list:
        new (&list_) t_list(other.list_);
        break;
    case vt_dictionary:
        map_ = new t_map(*other.map_);
        break;
    }
}

// Being noexcept lets std::vector move the elements of a growing t_list instead of copying whole
// subtrees.
Cbencode_value::Cbencode_value(Cbencode_value&& other) noexcept {
    take(std::move(other));
}

// Moves the content of `other` into this value, which holds no content yet;
// `other` is left the integer 0.
void Cbencode_value::take(Cbencode_value&& other) noexcept {
    type_ = other.type_;
    switch (type_) {
    case vt_int:
        int_ = other.int_;
        break;
    case vt_string:
        new (&string_) std::string(std::move(other.string_));
        break;
    case vt_list:
        new (&list_) t_list(std::move(other.list_));
        break;
    case vt_dictionary:
        map_ = other.map_;
        // The map now belongs to this value; marking other as an integer keeps its destructor from
        // deleting the map too.
        other.type_ = vt_int;
        other.int_ = 0;
        return;
    }
    other.destroy();
}

Cbencode_value& Cbencode_value::operator=(const Cbencode_value& other) {
    // Copy first: `other` may live inside this value.
    if (this != &other)
        *this = Cbencode_value(other);
    return *this;
}

Cbencode_value& Cbencode_value::operator=(Cbencode_value&& other) noexcept {
    if (this == &other)
        return *this;
    // Take the content before dropping ours, since `other` may live inside it.
    Cbencode_value taken(std::move(other));
    destroy();
    take(std::move(taken));
    return *this;
}

Cbencode_value::~Cbencode_value() {
    destroy();
}

// Ends the life of the current member by hand, as a union does not do so itself. It leaves the
// integer 0, so a second call does no harm.
void Cbencode_value::destroy() {
    switch (type_) {
    case vt_int:
        break;
    case vt_string:
        string_.~basic_string();
        break;
    case vt_list:
        list_.~t_list();
        break;
    case vt_dictionary:
        delete map_;
        break;
    }
    type_ = vt_int;
    int_ = 0;
}

void Cbencode_value::reset(t_value_type type) {
    destroy();
    switch (type) {
    case vt_int:
        break;
    case vt_string:
        new (&string_) std::string;
        break;
    case vt_list:
        new (&list_) t_list;
        break;
    case vt_dictionary:
        map_ = new t_map;
        break;
    }
    // Set last: if new t_map throws, the value is still the integer 0 that destroy() left.
    type_ = type;
}

int Cbencode_value::parse(const void* data, size_t size) {
    const unsigned char* r = static_cast<const unsigned char*>(data);
    Cbuffer inflated;
    // A failed gunzip() gives an empty buffer, which ends this loop and then makes Cparser fail
    // for lack of bytes. Eight layers are inflated; a ninth is refused.
    for (int layers = 0; size > 9 && r[0] == 0x1f && r[1] == 0x8b && r[2] == 0x08; layers++) {
        if (layers == max_gzip_layers) {
            reset(vt_int);
            return 1;
        }
        // The inflated bytes replace the previous layer, which is let go of.
        inflated = gunzip(r, size);
        r = inflated.data();
        size = inflated.size();
    }
    // Built apart and moved in: the input may be bytes that this value owns.
    Cbencode_value v;
    bool ok = Cparser(r, r + size).read(v, 0);
    *this = std::move(v);
    // Even on failure the old content is gone, replaced by whatever was read before the error, so
    // check the result before using the value.
    return ok ? 0 : 1;
}

int64_t Cbencode_value::integer() const {
    return type_ == vt_int ? int_ : 0;
}

const std::string& Cbencode_value::string() const {
    static const std::string empty;
    return type_ == vt_string ? string_ : empty;
}

const Cbencode_value::t_list& Cbencode_value::list() const {
    static const t_list empty;
    return type_ == vt_list ? list_ : empty;
}

const Cbencode_value::t_map& Cbencode_value::dictionary() const {
    static const t_map empty;
    return type_ == vt_dictionary ? *map_ : empty;
}

// A missing key and a value that is no dictionary both give the integer 0, so lookups can be
// chained without checks. Use has() to tell an absent key from a stored 0.
const Cbencode_value& Cbencode_value::find(std::string_view key) const {
    static const Cbencode_value none;
    if (type_ != vt_dictionary)
        return none;
    auto it = map_->find(std::string(key));
    return it == map_->end() ? none : it->second;
}

bool Cbencode_value::has(std::string_view key) const {
    return type_ == vt_dictionary && map_->count(std::string(key));
}

Cbencode_value& Cbencode_value::set(const std::string& key, const Cbencode_value& v) {
    return set(key, Cbencode_value(v));
}

Cbencode_value& Cbencode_value::set(const std::string& key, Cbencode_value&& v) {
    // Taken first: the value and the key may live inside this value.
    Cbencode_value taken(std::move(v));
    std::string k(key);
    if (type_ != vt_dictionary)
        reset(vt_dictionary);
    map_->insert_or_assign(std::move(k), std::move(taken));
    return *this;
}

Cbencode_value& Cbencode_value::append(const Cbencode_value& v) {
    return append(Cbencode_value(v));
}

Cbencode_value& Cbencode_value::append(Cbencode_value&& v) {
    // Taken before reset() or push_back(), since v may be an element of this list, which either
    // call could destroy or relocate.
    Cbencode_value taken(std::move(v));
    if (type_ != vt_list)
        reset(vt_list);
    list_.push_back(std::move(taken));
    return *this;
}

bool Cbencode_value::operator==(const Cbencode_value& other) const {
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case vt_int:
        return int_ == other.int_;
    case vt_string:
        return string_ == other.string_;
    case vt_list:
        return list_ == other.list_;
    case vt_dictionary:
        return *map_ == *other.map_;
    }
    return false;
}

size_t Cbencode_value::encoded_size() const {
    switch (type_) {
    case vt_int:
        // Optional sign, digits, 'i' and 'e': -42 takes 1 + 2 + 2 = 5 bytes, i-42e.
        return (int_ < 0) + decimal_size(magnitude(int_)) + 2;
    case vt_string:
        return string_size(string_.size());
    case vt_list: {
        size_t n = 2;
        for (const auto& v : list_)
            n += v.encoded_size();
        return n;
    }
    case vt_dictionary: {
        // 'd' and 'e', then the keys and values: a key a with the integer 1 takes 2 + 3 + 3 = 8
        // bytes, d1:ai1ee.
        size_t n = 2;
        for (const auto& [key, v] : *map_)
            n += string_size(key.size()) + v.encoded_size();
        return n;
    }
    }
    return 0;
}

// Writes without a bounds check, so w needs room for encoded_size() bytes. The position after the
// last byte is returned, and the next write starts there.
unsigned char* Cbencode_value::encode_to(unsigned char* w) const {
    switch (type_) {
    case vt_int:
        *w++ = 'i';
        if (int_ < 0)
            *w++ = '-';
        w = write_decimal(w, magnitude(int_));
        *w++ = 'e';
        return w;
    case vt_string:
        return write_string(w, string_);
    case vt_list:
        *w++ = 'l';
        for (const auto& v : list_)
            w = v.encode_to(w);
        *w++ = 'e';
        return w;
    case vt_dictionary:
        *w++ = 'd';
        // The map iterates in byte order, so keys come out sorted even when the parsed input had
        // them in another order.
        for (const auto& [key, v] : *map_)
            w = v.encode_to(write_string(w, key));
        *w++ = 'e';
        return w;
    }
    return w;
}

size_t Cbencode_value::encode(void* destination) const {
    unsigned char* w = static_cast<unsigned char*>(destination);
    return encode_to(w) - w;
}

Cbuffer Cbencode_value::encode() const {
    Cbuffer out;
    encode_to(out.write_start(encoded_size()));
    return out;
}
