// Cancelled work: a load leaves the table empty and says nothing, a save of any route writes
// nothing, keeps the previous file and leaves no temporary beside it or in TMPDIR.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "core/Kernel.h"
#include "platform/files/FileCalls.h"
#include "platform/office/OfficeError.h"
#include "platform/office/SheetModel.h"
#include "platform/office/XlsxWorkbook.h"
#include "platform/servers/DefaultServers.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

// Asks converter to stop at the given advance of its progress, as the window's Cancel button
// does from another thread; counts the advances made after it.
class CancelAtAdvance final : public ProgressSink {
public:
    explicit CancelAtAdvance(int at) : at_(at) {}
    void start(std::int64_t) override {}
    void advance(std::int64_t) override {
        if (++advances_ == at_ && converter) converter->Cancel();
        if (advances_ > at_) ++afterCancel;
    }
    void finish() override {}
    OSTREL* converter = nullptr;
    int afterCancel = 0;

private:
    int at_;
    int advances_ = 0;
};

// A record file of about rows * 60 bytes: many blocks of reading.
std::string recordFile(int rows) {
    std::string xml = "<?xml version=\"1.0\"?>\n<root>\n";
    for (int r = 0; r < rows; ++r)
        xml += "\t<rec><a>" + std::to_string(r) + "</a><b>value " + std::to_string(r * 7) +
               "</b><c>third field</c></rec>\n";
    return xml + "</root>\n";
}

struct LoadCase {
    const char* name;
    Reading reading;
};

class CancelledLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(CancelledLoad, EmptiesTheTableSilently) {
    TempDir dir;
    const std::string path = dir.write("in.xml", recordFile(200'000));  // ~12 MB
    RecordedMessages messages;
    auto progress = std::make_unique<CancelAtAdvance>(2);
    CancelAtAdvance& cancelling = *progress;
    OSTREL converter(std::move(progress));
    cancelling.converter = &converter;
    ResultTable table;
    fillTable(table, {"old"}, {{"row"}});  // what was shown before goes too
    LoadOptions options;
    options.reading = GetParam().reading;
    const Status loaded = messages.told(converter.LoadFile(table, path, options));
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.failure().kind, FailureKind::Cancelled);
    EXPECT_EQ(table.columnCount(), 0);
    EXPECT_EQ(table.rowCount(), 0u);
    EXPECT_TRUE(messages.list.empty());
    EXPECT_LE(cancelling.afterCancel, 16) << "the load went on long after the cancel";

    // The request holds until cleared; then the same converter loads the whole file.
    EXPECT_FALSE(messages.told(converter.LoadFile(table, path, options)).ok());
    converter.ClearCancel();
    cancelling.converter = nullptr;
    ASSERT_TRUE(succeeded(messages.told(converter.LoadFile(table, path, options))));
    EXPECT_EQ(table.rowCount(), 200'000u);
}

const LoadCase kLoadCases[] = {{"Tags", Reading::Tags}, {"Xml", Reading::Xml}};

INSTANTIATE_TEST_SUITE_P(Readings, CancelledLoad, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SaveCase {
    const char* name;
    const char* file;
    bool textOnly;  // WriteTabText, else SaveTable (the workbook first)
    int rows;
};

class CancelledSave : public testing::TestWithParam<SaveCase> {
protected:
    static void SetUpTestSuite() { registerDefaultServers(); }
};

TEST_P(CancelledSave, WritesNothingAndLeavesNoTemporary) {
    const SaveCase& c = GetParam();
    TempDir dir, temporaries;
    const TemporaryFolder tmp(temporaries.path().string());
    const std::string path = dir.write(c.file, "previous contents");
    ResultTable table;
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < c.rows; ++r)
        rows.push_back({std::to_string(r), std::string(200, 'x'), "third"});
    fillTable(table, {"a", "b", "c"}, rows);

    RecordedMessages messages;
    OSTREL converter(nullptr);
    CancelAtAdvance cancelling(3);
    cancelling.converter = &converter;
    const Status saved = c.textOnly
                             ? converter.WriteTabText(table, path, &cancelling)
                             : messages.noticed(converter.SaveTable(table, path, &cancelling));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure().kind, FailureKind::Cancelled);
    EXPECT_EQ(readFile(path), "previous contents");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{c.file}) << "a temporary beside it";
    EXPECT_TRUE(temporaries.entries().empty()) << "a workbook's temporary left";
    EXPECT_TRUE(messages.list.empty()) << messages.list.front().text;
}

// The text writer looks at each block of lines (16 MiB): its table spans several. The CSV
// writer looks every few thousand rows.
const SaveCase kSaveCases[] = {
    {"Text", "out.txt", true, 300'000},
    {"Csv", "out.csv", false, 20'000},
    {"ExcelWorkbook", "out.xlsx", false, 20'000},
    {"Excel97Workbook", "out.xls", false, 20'000},
};

INSTANTIATE_TEST_SUITE_P(Routes, CancelledSave, testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel while the workbook's package is written, with its first write beside the target,
// ends the save there, with nothing written and the sheet's temporary gone.
struct CancelAtFirstWriteIn {
    static inline CancelFlag* flag = nullptr;
    static inline std::string folder;
    static inline int fd = -1;

    static int open(const char* path, int flags, mode_t mode) {
        const int opened = systemFileCalls().open(path, flags, mode);
        if (std::string_view(path).starts_with(folder)) fd = opened;
        return opened;
    }
    static ssize_t write(int to, const void* bytes, size_t count) {
        if (to == fd) flag->request();
        return systemFileCalls().write(to, bytes, count);
    }
};

TEST(CancelledSave, StopsTheWritingOfAnExcelWorkbooksPackage) {
    TempDir dir, temporaries;
    const TemporaryFolder tmp(temporaries.path().string());
    const std::string path = dir.write("out.xlsx", "previous contents");
    office::SheetModel layout(office::kXlsxLimits.rows, office::kXlsxLimits.columns);
    auto book = std::make_unique<office::XlsxWorkbook>(layout);
    for (std::uint32_t r = 0; r < 300'000; ++r)
        for (std::uint32_t c = 0; c < 4; ++c)
            book->setUtf8Value(r, c, "value " + std::to_string(r * 4 + c));

    CancelFlag flag;
    const CancelScope watch(flag);
    CancelAtFirstWriteIn::flag = &flag;
    CancelAtFirstWriteIn::folder = dir.path().string();
    const FileCalls calls = fileCalls();
    fileCalls().open = CancelAtFirstWriteIn::open;
    fileCalls().write = CancelAtFirstWriteIn::write;
    std::optional<Failure> failure;
    try {
        book->save(path);
    } catch (const office::OfficeError& e) {
        failure = e.failure();
    }
    fileCalls() = calls;
    book.reset();  // as the server does with a workbook it could not save
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, FailureKind::Cancelled);
    EXPECT_EQ(readFile(path), "previous contents");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.xlsx"});
    EXPECT_TRUE(temporaries.entries().empty());
}

}  // namespace
}  // namespace nendaro::test
