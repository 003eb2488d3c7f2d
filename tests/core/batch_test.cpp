// Runs of many files: where each input goes, which inputs are refused, the order of loads and
// saves, and what a run counts.

#include "core/Batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

TEST(BatchPlan, OutputsAreTheBaseNamesInTheFolderWithTheFormatsSuffix) {
    struct Case {
        std::string input;
        OutputFormat format;
        std::string output;
    };
    const Case cases[] = {
        {"data/orders.xml", OutputFormat::Xls, "out/orders.xls"},
        {"orders.xml", OutputFormat::Xlsx, "out/orders.xlsx"},
        {"/abs/path/orders.xml", OutputFormat::Text, "out/orders.txt"},
        {"a.b.xml", OutputFormat::Xls, "out/a.b.xls"},  // only the last suffix goes
        {"export", OutputFormat::Text, "out/export.txt"},
        {"report.XML", OutputFormat::Xls, "out/report.xls"},
    };
    for (const Case& c : cases) {
        const auto plan = planBatch({c.input}, "out", c.format);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].output, c.output) << c.input;
        EXPECT_EQ(plan[0].problem, "") << c.input;
    }
}

TEST(BatchPlan, RefusesInputsThatWouldOverwriteAnotherOutputOrThemselves) {
    TempDir dir;
    const std::string first = dir.write("a.xml", kSampleXml);
    std::filesystem::create_directory(dir.file("sub"));
    const std::string second = dir.write("sub/a.xml", kSampleXml);
    const std::string text = dir.write("t.txt", kSampleXml);
    const std::string folder = dir.path().string();

    const auto plan =
        planBatch({first, second, text, first, dir.file("sub/")}, folder, OutputFormat::Text);
    ASSERT_EQ(plan.size(), 5u);
    EXPECT_EQ(plan[0].problem, "");
    EXPECT_EQ(plan[1].problem, "its output " + dir.file("a.txt") + " is already that of " + first);
    EXPECT_EQ(plan[2].problem, "its output would replace it");
    EXPECT_NE(plan[3].problem, "");  // the same input twice
    EXPECT_EQ(plan[4].problem, "not a file name");

    // Another spelling of the same folder is the same output.
    const auto spelled = planBatch({first, second}, folder + "/sub/..", OutputFormat::Xls);
    EXPECT_NE(spelled[1].problem, "");
}

TEST(BatchPlan, RefusesAnOutputThatIsAnInputByWhatItIsNotByName) {
    TempDir dir;
    const std::string a = dir.write("a.xml", kSampleXml);
    const std::string b = dir.write("b.xml", kSampleXml);
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::size_t refused;  // the entry whose output is b.xml
    };
    // The output of a.xml is made to be b.xml: through a link, or as a second name of it; b.xml
    // comes after or before it, and is refused whichever it is.
    const Case cases[] = {
        {"link, the other input after", {a, b}, 0},
        {"link, the other input before", {b, a}, 1},
        {"hard link", {a, b}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = out + "/a.xls";
        std::filesystem::remove(output);
        if (std::string(c.name) == "hard link")
            std::filesystem::create_hard_link(b, output);
        else
            std::filesystem::create_symlink("../b.xml", output);
        const auto plan = planBatch(c.inputs, out, OutputFormat::Xls);
        ASSERT_EQ(plan.size(), 2u);
        EXPECT_EQ(plan[c.refused].problem, "its output " + output + " would replace " + b);
        EXPECT_EQ(plan[1 - c.refused].problem, "");
    }
    // An output that is the input itself through a link is the batch's own refusal.
    std::filesystem::remove(out + "/a.xls");
    std::filesystem::create_symlink("../a.xml", out + "/a.xls");
    EXPECT_EQ(planBatch({a}, out, OutputFormat::Xls)[0].problem, kReplacesItself);
    EXPECT_TRUE(sameExistingFile(a, out + "/a.xls"));
    EXPECT_FALSE(sameExistingFile(a, b));
    EXPECT_FALSE(sameExistingFile(dir.file("none.xml"), dir.file("none.xml")));  // no file
}

TEST(BatchFormat, NamesAndSuffixes) {
    EXPECT_EQ(outputFormatNamed("xls"), OutputFormat::Xls);
    EXPECT_EQ(outputFormatNamed("xlsx"), OutputFormat::Xlsx);
    EXPECT_EQ(outputFormatNamed("txt"), OutputFormat::Text);
    EXPECT_EQ(outputFormatNamed("XLS"), std::nullopt);
    EXPECT_EQ(outputFormatNamed("csv"), OutputFormat::Csv);
    EXPECT_EQ(outputFormatNamed("ods"), std::nullopt);
    EXPECT_EQ(suffixOf(OutputFormat::Csv), ".csv");
}

// A path's file name, as the runs below log it.
std::string name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// What the steps of a run did, in order, from either thread.
struct EventLog {
    void log(const std::string& event) {
        const std::lock_guard lock(mutex);
        events.push_back(event);
    }
    // Where event stands in the log; past the end when it is not there.
    std::size_t indexOf(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) - events.begin();
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// A run through real converters, saving as text, that records what happened in which order.
class BatchRun : public testing::Test, protected EventLog {
protected:
    BatchRun()
        : loader(std::make_unique<SilentProgress>()), saver(std::make_unique<SilentProgress>()) {
        steps.load = [this](const BatchEntry& entry, ResultTable& table) {
            log("load " + name(entry.input));
            const bool loaded =
                loadMessages.told(loader.LoadFile(table, entry.input)) && table.columnCount() > 0;
            log("loaded " + name(entry.input));
            return loaded;
        };
        steps.save = [this](const BatchEntry& entry, ResultTable& table) {
            log("save " + name(entry.output));
            const bool saved = saver.WriteTabText(table, entry.output).ok();
            log("saved " + name(entry.output));
            return saved;
        };
        steps.skipped = [this](const BatchEntry& entry) { log("skip " + name(entry.input)); };
    }

    TempDir dir;
    RecordedMessages loadMessages;
    OSTREL loader, saver;
    BatchSteps steps;
};

TEST_F(BatchRun, ConvertsEveryFileCountsFailuresAndReportsSkipsInOrder) {
    const std::string a = dir.write("a.xml", kSampleXml);
    const std::string b = dir.write("b.xml", "<r><e><x>1</x></e><e><x>2</x><y>3</y></e></r>");
    const std::string none = dir.write("none.xml", "no tags");
    std::filesystem::create_directory(dir.file("out"));
    const auto plan = planBatch({a, dir.file("missing.xml"), none, dir.file("sub/a.xml"), b},
                                dir.file("out"), OutputFormat::Text);

    const BatchCount count = runBatch(plan, steps);
    EXPECT_EQ(count.converted, 2u);
    EXPECT_EQ(count.failed, 3u);
    EXPECT_EQ(readFile(dir.file("out/a.txt")), "book\ttool\r\nbook1\ttool1\r\nbook2\ttool2\r\n");
    EXPECT_EQ(readFile(dir.file("out/b.txt")), "x\ty\r\n1\r\n2\t3\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/none.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/missing.txt")));
    ASSERT_EQ(loadMessages.list.size(), 1u);
    EXPECT_EQ(loadMessages.list[0].text,
              "Unable to open the file: missing.xml (No such file or directory)");
    // The skipped input is reported between the saves of its neighbours.
    EXPECT_LT(indexOf("saved a.txt"), indexOf("skip a.xml"));
    EXPECT_LT(indexOf("skip a.xml"), indexOf("save b.txt"));
}

TEST_F(BatchRun, LoadsTheNextFileOnlyAfterTheSaveThatWritesIt) {
    // The second input is the first one's output: it must be read once written, as two
    // separate runs would.
    const std::string first = dir.write("one.xml", kSampleXml);
    const std::string second = dir.file("one.txt");
    writeFile(second, "<old><e><stale>1</stale></e></old>");
    std::filesystem::create_directory(dir.file("out"));
    std::vector<BatchEntry> plan = {{first, second, ""}, {second, dir.file("out/two.txt"), ""}};

    runBatch(plan, steps);
    EXPECT_LT(indexOf("saved one.txt"), indexOf("load one.txt"));
    // The text was read back as a file with no tags.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/two.txt")));
}

TEST_F(BatchRun, OverlapsTheNextLoadWithTheCurrentSaveAndKeepsTwoTablesAtMost) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 6; ++i)
        inputs.push_back(dir.write("f" + std::to_string(i) + ".xml", kSampleXml));
    std::filesystem::create_directory(dir.file("out"));
    const auto plan = planBatch(inputs, dir.file("out"), OutputFormat::Text);

    // Each save waits until the next load has begun, which only an overlapping run allows
    // (a run that does not overlap is let go after a while, and counted); tables in use never
    // number more than two.
    std::atomic<int> loadsBegun = 0, tablesInUse = 0, mostTables = 0, savesAlone = 0;
    const auto load = steps.load;
    steps.load = [&](const BatchEntry& entry, ResultTable& table) {
        ++loadsBegun;
        mostTables = std::max(mostTables.load(), ++tablesInUse);
        return load(entry, table);
    };
    const auto save = steps.save;
    steps.save = [&](const BatchEntry& entry, ResultTable& table) {
        const int index = static_cast<int>(&entry - plan.data());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (index + 1 < static_cast<int>(plan.size()) && loadsBegun.load() < index + 2) {
            if (std::chrono::steady_clock::now() > giveUp) {
                ++savesAlone;
                break;
            }
            std::this_thread::yield();
        }
        const bool saved = save(entry, table);
        --tablesInUse;
        return saved;
    };

    const BatchCount count = runBatch(plan, steps);
    EXPECT_EQ(count.converted, 6u);
    EXPECT_EQ(savesAlone.load(), 0);
    EXPECT_LE(mostTables.load(), 2);
}

// Two workers that convert whole files each, saving as text, recording what they did.
class ParallelBatchRun : public testing::Test, protected EventLog {
protected:
    ParallelBatchRun() {
        for (int w = 0; w < 2; ++w) {
            converters[w] = std::make_unique<OSTREL>(std::make_unique<SilentProgress>());
            workers[w].load = [this, w](const BatchEntry& entry, ResultTable& table) {
                log("load " + name(entry.input));
                return messages[w].told(converters[w]->LoadFile(table, entry.input)) &&
                       table.columnCount() > 0;
            };
            workers[w].save = [this, w](const BatchEntry& entry, ResultTable& table) {
                const bool saved = converters[w]->WriteTabText(table, entry.output).ok();
                log("saved " + name(entry.output));
                return saved;
            };
            workers[w].skipped = [this](const BatchEntry& entry) {
                log("skip " + name(entry.input));
            };
        }
        std::filesystem::create_directory(dir.file("out"));
    }

    TempDir dir;
    RecordedMessages messages[2];
    std::unique_ptr<OSTREL> converters[2];
    std::array<BatchSteps, 2> workers;
};

TEST_F(ParallelBatchRun, ConvertsEveryFileAndCountsFailuresAndSkips) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 7; ++i)
        inputs.push_back(dir.write("f" + std::to_string(i) + ".xml",
                                   "<r><e><n>" + std::to_string(i) + "</n></e></r>"));
    inputs.push_back(dir.file("missing.xml"));
    inputs.push_back(dir.write("sub-f0.xml", kSampleXml));
    std::filesystem::create_directory(dir.file("sub"));
    inputs.push_back(dir.write("sub/f1.xml", kSampleXml));  // the output of f1 already
    const auto plan = planBatch(inputs, dir.file("out"), OutputFormat::Text);

    const BatchCount count = runBatchInParallel(plan, workers);
    EXPECT_EQ(count.converted, 8u);
    EXPECT_EQ(count.failed, 2u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(readFile(dir.file("out/f" + std::to_string(i) + ".txt")),
                  "n\r\n" + std::to_string(i) + "\r\n");
    EXPECT_EQ(readFile(dir.file("out/sub-f0.txt")),
              "book\ttool\r\nbook1\ttool1\r\nbook2\ttool2\r\n");
    EXPECT_LT(indexOf("skip f1.xml"), events.size());
    EXPECT_EQ(messages[0].list.size() + messages[1].list.size(), 1u);  // the missing file
}

TEST_F(ParallelBatchRun, AnInputThatAnEarlierFileWritesIsReadOnceWritten) {
    const std::string first = dir.write("one.xml", kSampleXml);
    writeFile(dir.file("one.txt"), "<old><e><stale>1</stale></e></old>");
    std::vector<BatchEntry> plan = {{first, dir.file("one.txt"), ""},
                                    {dir.file("one.txt"), dir.file("out/two.txt"), ""}};
    runBatchInParallel(plan, workers);
    EXPECT_LT(indexOf("saved one.txt"), indexOf("load one.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/two.txt")));  // the text has no tags
}

}  // namespace
}  // namespace nendaro::test
