#pragma once
// A stand-in spreadsheet server for tests. It offers the members of an Excel-like automation
// model, records every name lookup and call with its arguments, keeps what the calls write as
// a plain map of properties, and fails on request: at creation, at SaveAs, or at a given call.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/Automation.h"

namespace nendaro::test {

// One call as the server received it.
struct RecordedCall {
    std::string object;  // kind of object: "Application", "Range", ...
    std::string member;
    automation::CallKind kind;
    std::vector<automation::Variant> args;
    bool wantsResult;
};

// A value as text: 5, true, "text", <Range>, empty.
std::string describe(const automation::Variant& value);
// A call as one line: Range.Value = "a", Worksheet.Cells(1,2), Workbooks.Add(1) -> result.
std::string describe(const RecordedCall& call);

class RecordingServer {
public:
    // Registers the server under progId until it is destroyed.
    explicit RecordingServer(std::string progId = "Excel.Application");
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    // Registers the server under its ProgID again, replacing whatever another took its place.
    void install();

    // Makes creation fail with code.
    void failCreation(automation::ErrorCode code);
    // Makes SaveAs fail with code and the server's description.
    void failSaveAs(automation::ErrorCode code = automation::ErrorCode::Exception,
                    std::string description = {});
    // Makes call number n (1-based, counting every call) fail with code.
    void failAtCall(std::size_t n, automation::ErrorCode code = automation::ErrorCode::Exception);
    // With recording off, calls are only counted: no log, no properties. For benchmarks.
    void setRecording(bool on);

    // Number of times the server was started.
    int starts() const;
    // Number of calls received.
    std::size_t callCount() const;
    // Every name lookup, as "Kind.Name", failed ones included.
    const std::vector<std::string>& lookups() const;
    // Every call, in order.
    const std::vector<RecordedCall>& calls() const;
    // Every call as one line each (see describe()).
    std::string transcript() const;
    // Server objects not yet released.
    int liveObjects() const;
    // What the calls wrote to a property, described as by describe(), or "" when nothing did.
    // Keys name the object by its address and then the property: "Cells(2,3).Value",
    // "Columns(1).ColumnWidth", "Rows(2).RowHeight", "Cells.Font.Name" (the whole sheet),
    // "Cells(1,1).Interior.ColorIndex", "Application.Visible".
    std::string property(const std::string& key) const;
    // Every property written, by key.
    const std::map<std::string, std::string>& properties() const;
    // The path given to SaveAs when it succeeded, or "".
    std::string savedPath() const;
    // True once Quit was called.
    bool quitCalled() const;

    struct State;

private:
    std::string progId_;
    std::shared_ptr<State> state_;
};

}  // namespace nendaro::test
