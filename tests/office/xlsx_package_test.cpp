// The pieces of the .xlsx package on their own: deflated pieces that make one stream however
// they are cut, the CRC-32 of data summed in parts, and the zip with its ZIP64 records where
// sizes and offsets pass 4 GiB, read by an independent reader (Python's zipfile).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <libdeflate.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/office/Deflate.h"
#include "platform/office/ZipWriter.h"
#include "tests/support/TestSupport.h"

namespace nendaro::office {
namespace {

// size bytes of text like a sheet's XML, or of noise that does not compress.
std::string sample(std::size_t size, bool noise, unsigned seed) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) {
        if (noise) {
            out.push_back(static_cast<char>(random() & 0xFF));
        } else {
            out += "<c r=\"A" + std::to_string(random() % 100000) + "\" t=\"inlineStr\"><is><t>";
            for (unsigned n = random() % 20; n > 0; --n) out.push_back('a' + random() % 26);
            out += "</t></is></c>";
        }
    }
    out.resize(size);
    return out;
}

std::string inflated(const std::string& stream, std::size_t size) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::string out(size + 1, '\0');
    std::size_t got = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(d, stream.data(), stream.size(),
                                                                   out.data(), out.size(), &got);
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS) return "(damaged stream)";
    out.resize(got);
    return out;
}

TEST(XlsxDeflate, PiecesLaidEndToEndMakeOneStream) {
    // Parts cut anywhere, each compressed on its own: a short one and noise (stored blocks),
    // text spanning several pieces, and many short lengths, whose blocks end at every bit of
    // their last byte.
    std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"a"},
        {sample(3 * PieceCompressor::kMaxPiece + 17, false, 1)},
        {sample(100000, true, 2), "<row r=\"1\"/>", sample(5000, false, 3)},
        {std::string(300000, 'x')},
    };
    for (unsigned n = 1; n <= 64; ++n)
        cases.push_back({sample(n * 7, false, n), sample(n, false, n)});
    for (const int level : {1, 6}) {
        PieceCompressor compressor(level);
        for (const auto& parts : cases) {
            std::string stream, whole;
            for (const std::string& part : parts) {
                compressor.compress(part, stream);
                whole += part;
            }
            stream.append(kFinalBlock);
            ASSERT_EQ(inflated(stream, whole.size()), whole)
                << "level " << level << ", " << parts.size() << " parts of " << whole.size();
        }
    }
}

TEST(XlsxDeflate, CrcOfPartsCombinesIntoTheCrcOfTheWhole) {
    const std::string data = sample(200000, true, 7);
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{65536}, data.size()}) {
        const std::string_view a = std::string_view(data).substr(0, cut);
        const std::string_view b = std::string_view(data).substr(cut);
        EXPECT_EQ(crc32Combined(crc32Of(0, a), crc32Of(0, b), b.size()), crc32Of(0, data)) << cut;
    }
}

// A zip written into fd from offset at on.
void writeZip(int fd, std::uint64_t at,
              const std::vector<std::pair<ZipMember, std::string>>& members) {
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(at), SEEK_SET), static_cast<off_t>(at));
    ZipWriter zip(
        [fd](std::string_view bytes) {
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        },
        at);
    for (const auto& [member, data] : members) {
        zip.begin(member);
        zip.data(data);
    }
    zip.finish();
}

std::pair<ZipMember, std::string> deflatedMember(std::string name, const std::string& content) {
    PieceCompressor compressor(6);
    std::string data = compressor.compressWhole(content);
    ZipMember member{std::move(name), crc32Of(0, content), content.size(), data.size()};
    return {member, data};
}

TEST(XlsxZip, ReadersFindEveryMemberAndZip64WherePast4GiB) {
    test::TempDir dir;
    const std::string check =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert [(i.filename, z.read(i).decode()) for i in z.infolist()] == "
        "[(\"a.xml\", \"<a/>\" * 100), (\"b/c.xml\", \"\")], z.infolist()\n";
    struct Case {
        const char* what;
        std::uint64_t at;  // where the zip starts: past 4 GiB, the offsets need ZIP64
    };
    for (const Case& c : {Case{"small", 0}, Case{"offsets past 4 GiB", std::uint64_t{5} << 30}}) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("z.zip");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        writeZip(fd, c.at,
                 {deflatedMember("a.xml",
                                 [] {
                                     std::string s;
                                     for (int i = 0; i < 100; ++i) s += "<a/>";
                                     return s;
                                 }()),
                  deflatedMember("b/c.xml", "")});
        ::close(fd);
        // The bytes before the zip are a hole of the file, as a zip whose first member is
        // that large would have them.
        const std::string command = "/usr/bin/python3 -c '" + check + "' '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        if (c.at) {
            const std::string tool = "unzip -tqq '" + path + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(tool.c_str()), 0) << "unzip";
        }
    }

    // A member of more than 4 GiB: 5 GiB of zeros, the same piece over and over.
    PieceCompressor compressor(6);
    const std::string zeros(1 << 16, '\0');
    std::string piece;
    compressor.compress(zeros, piece);
    const std::uint64_t pieces = (std::uint64_t{5} << 30) / zeros.size();
    std::uint32_t crc = 0;
    std::uint32_t pieceCrc = crc32Of(0, zeros);
    for (std::uint64_t i = 0; i < pieces; ++i) crc = crc32Combined(crc, pieceCrc, zeros.size());
    ZipMember big{"big.xml", crc, pieces * zeros.size(), pieces * piece.size() + 2};
    const std::string path = dir.file("big.zip");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        std::string data;
        for (std::uint64_t i = 0; i < pieces; ++i) data += piece;
        data.append(kFinalBlock);
        writeZip(fd, 0, {{big, data}, deflatedMember("after.xml", "<after/>")});
    }
    ::close(fd);
    const std::string command =
        "/usr/bin/python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.getinfo(\"big.xml\").file_size == 5 << 30\n"
        "assert z.open(\"big.xml\").read(1000) == bytes(1000)\n"
        "assert z.read(\"after.xml\") == b\"<after/>\"' '" +
        path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace nendaro::office
