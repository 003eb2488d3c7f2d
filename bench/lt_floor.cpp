// The floor for a converter: read a file in 4 MiB blocks and find every '<' with memchr.
//
//   lt_floor FILE

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lt_floor FILE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr std::size_t kBlock = std::size_t{4} << 20;
    auto buffer = std::make_unique_for_overwrite<char[]>(kBlock);
    unsigned long long count = 0;
    ssize_t got;
    while ((got = read(fd, buffer.get(), kBlock)) > 0) {
        const char* p = buffer.get();
        const char* end = p + got;
        while ((p = static_cast<const char*>(std::memchr(p, '<', end - p)))) {
            ++count;
            ++p;
        }
    }
    std::printf("%llu\n", count);
    return 0;
}
