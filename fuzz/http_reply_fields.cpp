// Reads arbitrary bytes as the header of a web seed's reply: the fields it
// looks up and the Content-Range and Retry-After values in them must come
// out consistent, whatever the bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_fields.h"
#include "torrent/web_seed_urls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view header(reinterpret_cast<const char*>(data), size);
    std::string_view range = header_field(header, "Content-Range");
    if (range.size() > size)
        abort();
    int64_t first = 0, last = 0, total = 0;
    if (parse_content_range(range, first, last, total) &&
        (first < 0 || last < first || (total != -1 && total <= last)))
        abort();
    int64_t wait = parse_retry_after(header_field(header, "Retry-After"), 1700000000);
    if (wait < -1)
        abort();
    // The same bytes as a web seed URL and a file path.
    std::string url = web_seed_file_url(header, "name", header);
    if (url.size() < size)
        abort();
    if (usable_web_seed_url(header) && header.size() > max_web_seed_url)
        abort();
    return 0;
}
