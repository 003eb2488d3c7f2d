// Running out of memory part way through a load: the table is emptied, its memory is given
// back, and the failure reaches the caller instead of ending the program.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

// The address space the process uses now, in bytes.
std::size_t addressSpace() {
    std::size_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

class OutOfMemory : public testing::TestWithParam<bool> {};

TEST_P(OutOfMemory, LoadEmptiesTheTableAndFailsSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
    TempDir dir;
    // About 64 MB of records whose values all differ, so that the table grows with the file.
    const std::string path = dir.file("big.xml");
    {
        std::ofstream out(path, std::ios::binary);
        std::string chunk = "<root>\n";
        for (long r = 0; r < 1'800'000; ++r) {
            chunk += "<r><v>value-" + std::to_string(r * 7919) + "-xxxxxx</v></r>\n";
            if (chunk.size() > (1 << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk << "</root>\n";
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = addressSpace() + (24u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        OSTREL converter(nullptr);
        ResultTable table;
        LoadOptions options;
        options.reading = GetParam() ? Reading::Xml : Reading::Tags;
        const Outcome loaded = converter.LoadFile(table, path, options);
        if (loaded) _exit(11);  // the limit was not reached
        if (table.columnCount() != 0 || table.rowCount() != 0) _exit(12);
        if (loaded.failure().kind != FailureKind::OutOfMemory || !loaded.notices.empty() ||
            loaded.failure().text != "Not enough memory to load the file: big.xml")
            _exit(13);
        if (converter.loading()) _exit(14);
        // The memory came back: as much again can be had.
        try {
            std::vector<char> again(16u << 20, 'x');
            if (again.back() != 'x') _exit(15);
        } catch (const std::bad_alloc&) {
            _exit(16);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 limit not set, 11 loaded in full, 12 table kept, "
           "13 not an out-of-memory failure, 14 input open, 15-16 memory lost";
}

INSTANTIATE_TEST_SUITE_P(Readings, OutOfMemory, testing::Bool(),
                         [](const auto& info) { return info.param ? "Xml" : "Default"; });

}  // namespace
}  // namespace nendaro::test
