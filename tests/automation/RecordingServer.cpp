#include "tests/automation/RecordingServer.h"

#include <array>
#include <iomanip>
#include <optional>
#include <span>
#include <sstream>

namespace nendaro::test {

using automation::CallKind;
using automation::Error;
using automation::ErrorCode;
using automation::MemberId;
using automation::Variant;

namespace {

enum class Kind { Application, Workbooks, Workbook, Worksheet, Range, Font, Interior, Worksheets };
constexpr std::size_t kKinds = 8;
constexpr std::array<const char*, kKinds> kKindNames = {
    "Application", "Workbooks", "Workbook", "Worksheet", "Range", "Font", "Interior", "Worksheets"};

// Member ids are indexes into kMembers.
enum Member : MemberId {
    Visible,
    Workbooks,
    ActiveWorkbook,
    Selection,
    Columns,
    Rows,
    Application,
    DisplayAlerts,
    DefaultSaveFormat,
    Quit,
    Add,
    Sheets,
    SaveAs,
    Close,
    Select,
    Cells,
    Font,
    NumberFormatLocal,
    ColumnWidth,
    RowHeight,
    Value,
    Interior,
    Size,
    Name,
    ColorIndex,
    Pattern,
    PatternColorIndex,
    NumberFormat,
    Worksheets,
    WorksheetsAdd,
    SheetName
};

struct MemberInfo {
    const char* name;
    Kind owner;
    CallKind kind;  // the one way it can be called
};

constexpr MemberInfo kMembers[] = {
    {"Visible", Kind::Application, CallKind::PropertyPut},
    {"Workbooks", Kind::Application, CallKind::PropertyGet},
    {"ActiveWorkbook", Kind::Application, CallKind::PropertyGet},
    {"Selection", Kind::Application, CallKind::PropertyGet},
    {"Columns", Kind::Application, CallKind::PropertyGet},
    {"Rows", Kind::Application, CallKind::PropertyGet},
    {"Application", Kind::Application, CallKind::PropertyGet},
    {"DisplayAlerts", Kind::Application, CallKind::PropertyPut},
    {"DefaultSaveFormat", Kind::Application, CallKind::PropertyPut},
    {"Quit", Kind::Application, CallKind::Method},
    {"Add", Kind::Workbooks, CallKind::Method},
    {"Sheets", Kind::Workbook, CallKind::PropertyGet},
    {"SaveAs", Kind::Workbook, CallKind::Method},
    {"Close", Kind::Workbook, CallKind::Method},
    {"Select", Kind::Worksheet, CallKind::Method},  // Range has it too, see memberId()
    {"Cells", Kind::Worksheet, CallKind::PropertyGet},
    {"Font", Kind::Range, CallKind::PropertyGet},
    {"NumberFormatLocal", Kind::Range, CallKind::PropertyPut},
    {"ColumnWidth", Kind::Range, CallKind::PropertyPut},
    {"RowHeight", Kind::Range, CallKind::PropertyPut},
    {"Value", Kind::Range, CallKind::PropertyPut},
    {"Interior", Kind::Range, CallKind::PropertyGet},
    {"Size", Kind::Font, CallKind::PropertyPut},
    {"Name", Kind::Font, CallKind::PropertyPut},
    {"ColorIndex", Kind::Interior, CallKind::PropertyPut},
    {"Pattern", Kind::Interior, CallKind::PropertyPut},
    {"PatternColorIndex", Kind::Interior, CallKind::PropertyPut},
    {"NumberFormat", Kind::Range, CallKind::PropertyPut},
    {"Worksheets", Kind::Workbook, CallKind::PropertyGet},
    {"Add", Kind::Worksheets, CallKind::Method},
    {"Name", Kind::Worksheet, CallKind::PropertyPut},
};

int toInt(const Variant& v) {
    return v.toInt32();  // throws TypeMismatch for anything else
}

}  // namespace

struct RecordingServer::State {
    State() {
        for (std::size_t k = 0; k < kKinds; ++k)
            types[k] = std::make_unique<automation::DispatchType>(kKindNames[k]);
    }

    std::array<std::unique_ptr<automation::DispatchType>, kKinds> types;
    std::optional<ErrorCode> creationFailure;
    bool saveAsFails = false;
    automation::Error saveAsError{automation::ErrorCode::Exception};
    std::size_t failingCall = 0;
    automation::ErrorCode failingCode = automation::ErrorCode::Exception;
    bool recording = true;

    int starts = 0;
    std::size_t callCount = 0;
    int live = 0;
    std::vector<std::string> lookups;
    std::vector<RecordedCall> calls;
    std::map<std::string, std::string> properties;
    std::string selection = "Cells(1,1)";
    std::string savedPath;
    bool quit = false;
};

namespace {

// One object of the model. address names what it stands for ("Cells(1,2)", "Cells.Font"),
// so that what is written to it can be kept by address; it is left empty when not recording.
class RecordedObject final : public automation::Dispatch {
public:
    RecordedObject(std::shared_ptr<RecordingServer::State> state, Kind kind, std::string address)
        : state_(std::move(state)), kind_(kind), address_(std::move(address)) {
        ++state_->live;
    }
    ~RecordedObject() override { --state_->live; }

    automation::DispatchType& type() const override {
        return *state_->types[static_cast<std::size_t>(kind_)];
    }

    MemberId memberId(std::string_view name) override {
        if (state_->recording)
            state_->lookups.push_back(kKindNames[static_cast<std::size_t>(kind_)] +
                                      ("." + std::string(name)));
        for (MemberId id = 0; id < static_cast<MemberId>(std::size(kMembers)); ++id) {
            const MemberInfo& m = kMembers[id];
            const bool ownMember = m.owner == kind_ || (id == Select && kind_ == Kind::Range);
            if (ownMember && name == m.name) return id;
        }
        throw Error(ErrorCode::UnknownName);
    }

    void invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                Variant* result) override {
        State& s = *state_;
        ++s.callCount;
        if (s.recording) {
            s.calls.push_back({kKindNames[static_cast<std::size_t>(kind_)], kMembers[id].name, kind,
                               std::vector<Variant>(args.begin(), args.end()), result != nullptr});
        }
        if (s.callCount == s.failingCall) throw Error(s.failingCode);
        if (kind != kMembers[id].kind) throw Error(ErrorCode::MemberNotFound);

        if (kind == CallKind::PropertyPut) {
            if (s.recording) s.properties[address_ + "." + kMembers[id].name] = describe(args[0]);
            return;
        }
        Variant value = call(id, args);
        if (result) *result = std::move(value);
    }

private:
    using State = RecordingServer::State;

    Variant object(Kind kind, std::string address) const {
        if (!state_->recording) address.clear();
        return automation::Object(
            std::make_shared<RecordedObject>(state_, kind, std::move(address)));
    }

    // Reads a property or calls a method.
    Variant call(MemberId id, std::span<const Variant> args) {
        auto expectArgs = [&](std::size_t n) {
            if (args.size() != n) throw Error(ErrorCode::BadParamCount);
        };
        auto index = [&](const char* what) {
            expectArgs(1);
            return state_->recording
                       ? std::string(what) + "(" + std::to_string(toInt(args[0])) + ")"
                       : std::string();
        };
        switch (id) {
            case Workbooks:
                expectArgs(0);
                return object(Kind::Workbooks, "Workbooks");
            case ActiveWorkbook:
                expectArgs(0);
                return object(Kind::Workbook, "ActiveWorkbook");
            case Selection:
                expectArgs(0);
                return object(Kind::Range, state_->selection);
            case Columns:
                return object(Kind::Range, index("Columns"));
            case Rows:
                return object(Kind::Range, index("Rows"));
            case Application:
                expectArgs(0);
                return object(Kind::Application, "Application");
            case Sheets:
                return object(Kind::Worksheet, index("Sheets"));
            case Worksheets:
                expectArgs(0);
                return object(Kind::Worksheets, "Worksheets");
            case WorksheetsAdd:
                expectArgs(0);
                return object(Kind::Worksheet, "Worksheets.Add");
            case Font:
                expectArgs(0);
                return object(Kind::Font, address_ + ".Font");
            case Interior:
                expectArgs(0);
                return object(Kind::Interior, address_ + ".Interior");
            case Cells:
                if (args.empty()) return object(Kind::Range, "Cells");
                expectArgs(2);
                return object(Kind::Range, state_->recording
                                               ? "Cells(" + std::to_string(toInt(args[0])) + "," +
                                                     std::to_string(toInt(args[1])) + ")"
                                               : std::string());
            case Add:
                if (args.size() > 1) throw Error(ErrorCode::BadParamCount);
                return object(Kind::Workbook, "ActiveWorkbook");
            case Select:
                expectArgs(0);
                if (kind_ == Kind::Range && state_->recording) state_->selection = address_;
                return {};
            case SaveAs:
                if (args.empty()) throw Error(ErrorCode::BadParamCount);
                if (state_->saveAsFails) throw state_->saveAsError;
                state_->savedPath = automation::narrow(args[0].toString());
                return true;
            case Close:
                return true;
            case Quit:
                expectArgs(0);
                state_->quit = true;
                return {};
            default:
                throw Error(ErrorCode::MemberNotFound);
        }
    }

    std::shared_ptr<State> state_;
    Kind kind_;
    std::string address_;
};

}  // namespace

std::string describe(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Empty:
            return "empty";
        case Variant::Type::Int32:
            return std::to_string(value.toInt32());
        case Variant::Type::Bool:
            return value.toBool() ? "true" : "false";
        case Variant::Type::String:
            return "\"" + automation::narrow(value.toString()) + "\"";
        case Variant::Type::Object:
            if (auto* d = value.toObject().dispatch()) return "<" + d->type().name() + ">";
            return "<null>";
        case Variant::Type::Double: {
            std::ostringstream out;
            out << std::setprecision(17) << value.toDouble();
            return out.str();
        }
        case Variant::Type::Date: {
            std::ostringstream out;
            out << "date " << std::setprecision(17) << value.toDouble();
            return out.str();
        }
    }
    return "?";
}

std::string describe(const RecordedCall& call) {
    std::string line = call.object + "." + call.member;
    if (call.kind == CallKind::PropertyPut) return line + " = " + describe(call.args.at(0));
    if (call.kind == CallKind::Method || !call.args.empty()) {
        line += "(";
        for (std::size_t i = 0; i < call.args.size(); ++i)
            line += (i ? "," : "") + describe(call.args[i]);
        line += ")";
    }
    if (call.kind == CallKind::Method && call.wantsResult) line += " -> result";
    return line;
}

RecordingServer::RecordingServer(std::string progId)
    : progId_(std::move(progId)), state_(std::make_shared<State>()) {
    install();
}

void RecordingServer::install() {
    automation::registerServer(
        progId_, [state = state_]() -> std::shared_ptr<automation::Dispatch> {
            if (state->creationFailure) throw Error(*state->creationFailure);
            ++state->starts;
            return std::make_shared<RecordedObject>(state, Kind::Application, "Application");
        });
}

RecordingServer::~RecordingServer() {
    automation::unregisterServer(progId_);
}

void RecordingServer::failCreation(ErrorCode code) {
    state_->creationFailure = code;
}
void RecordingServer::failSaveAs(ErrorCode code, std::string description) {
    state_->saveAsFails = true;
    state_->saveAsError = Error(code, std::move(description));
}
void RecordingServer::failAtCall(std::size_t n, ErrorCode code) {
    state_->failingCall = n;
    state_->failingCode = code;
}
void RecordingServer::setRecording(bool on) {
    state_->recording = on;
}

int RecordingServer::starts() const {
    return state_->starts;
}
std::size_t RecordingServer::callCount() const {
    return state_->callCount;
}
const std::vector<std::string>& RecordingServer::lookups() const {
    return state_->lookups;
}
const std::vector<RecordedCall>& RecordingServer::calls() const {
    return state_->calls;
}
int RecordingServer::liveObjects() const {
    return state_->live;
}
const std::map<std::string, std::string>& RecordingServer::properties() const {
    return state_->properties;
}
std::string RecordingServer::savedPath() const {
    return state_->savedPath;
}
bool RecordingServer::quitCalled() const {
    return state_->quit;
}

std::string RecordingServer::transcript() const {
    std::string text;
    for (const auto& call : state_->calls) text += describe(call) + "\n";
    return text;
}

std::string RecordingServer::property(const std::string& key) const {
    const auto found = state_->properties.find(key);
    return found == state_->properties.end() ? std::string() : found->second;
}

}  // namespace nendaro::test
