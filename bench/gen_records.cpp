// Writes record XML of a given size: a root holding records of 8 to 10 fields of varied
// length, tab indentation and CR LF line ends, the shape Nendaro is made for. With
// --id-attribute each record's id is an attribute of the record instead of its first field.
//
//   gen_records [--id-attribute] SIZE_MB OUTPUT [SEED]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// xorshift64*: fast, deterministic, good enough to vary lengths and letters.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const char* const kFields[] = {"id",   "title", "author", "publisher", "year",
                               "isbn", "price", "pages",  "category",  "description"};

void appendValue(std::string& out, Random& random, unsigned length) {
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789  ";
    for (unsigned i = 0; i < length; ++i) out += kLetters[random.below(sizeof kLetters - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const bool idAttribute = argc > 1 && std::string(argv[1]) == "--id-attribute";
    if (idAttribute) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_records [--id-attribute] SIZE_MB OUTPUT [SEED]\n");
        return 2;
    }
    const std::uint64_t target = std::strtoull(argv[1], nullptr, 10) * 1000 * 1000;
    Random random{argc > 3 ? std::strtoull(argv[3], nullptr, 10) | 1 : 0x9E3779B97F4A7C15ull};
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::string chunk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<catalog>\r\n";
    std::uint64_t written = 0;
    const std::string closing = "</catalog>\r\n";
    for (std::uint64_t n = 1; written + chunk.size() + closing.size() < target; ++n) {
        const unsigned fields = 8 + random.below(3);
        if (idAttribute)
            ((chunk += "\t<record id=\"") += std::to_string(n)) += "\">\r\n";
        else
            chunk += "\t<record>\r\n";
        for (unsigned f = idAttribute ? 1 : 0; f < fields; ++f) {
            // Short fields mostly, now and then a long description.
            const unsigned length = f == 9 ? 20 + random.below(60) : 1 + random.below(24);
            ((chunk += "\t\t<") += kFields[f]) += '>';
            if (f == 0)
                chunk += std::to_string(n);
            else
                appendValue(chunk, random, length);
            ((chunk += "</") += kFields[f]) += ">\r\n";
        }
        chunk += "\t</record>\r\n";
        if (chunk.size() > (1u << 20)) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
            written += chunk.size();
            chunk.clear();
        }
    }
    chunk += closing;
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
