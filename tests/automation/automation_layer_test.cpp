// The automation layer: values, errors, the server registry, and calls by name.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/automation/Automation.h"
#include "tests/automation/RecordingServer.h"
#include "tests/support/TestSupport.h"

namespace nendaro::test {
namespace {

using automation::CallKind;
using automation::Error;
using automation::ErrorCode;
using automation::Object;
using automation::Variant;

// --- Values ------------------------------------------------------------------------------

// Integers of other widths and signedness must be converted on purpose: left to themselves
// they would turn into a boolean or a truncated number.
static_assert(!std::is_constructible_v<Variant, std::size_t>);
static_assert(!std::is_constructible_v<Variant, std::int64_t>);
static_assert(!std::is_constructible_v<Variant, double>);

TEST(VariantTest, HoldsWhatItWasGiven) {
    EXPECT_TRUE(Variant().isEmpty());
    EXPECT_EQ(Variant(-4105).toInt32(), -4105);
    EXPECT_EQ(Variant(-4105).type(), Variant::Type::Int32);
    EXPECT_FALSE(Variant(false).toBool());
    EXPECT_EQ(Variant(false).type(), Variant::Type::Bool);
    EXPECT_EQ(Variant("@").toString(), u"@");
    EXPECT_EQ(Variant(Object()).type(), Variant::Type::Object);
}

TEST(VariantTest, AskingForTheWrongTypeIsATypeMismatch) {
    EXPECT_EQ(errorOf([] { Variant(1).toString(); }), ErrorCode::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant(true).toInt32(); }), ErrorCode::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant("x").toObject(); }), ErrorCode::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant().toBool(); }), ErrorCode::TypeMismatch);
}

TEST(VariantTest, ByteStringsAreWidenedToUtf16) {
    struct Case {
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {"", u""},
        {"Name", u"Name"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},  // beyond 16 bits: a surrogate pair
        {"a\xff"
         "b",
         u"a\uFFFDb"},        // not a character
        {"\xc3", u"\uFFFD"},  // cut short
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        // No UTF-16 form: encoded surrogates, values beyond U+10FFFF, and the old 5- and
        // 6-byte forms, each byte of them replaced.
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xf7\xbf\xbf\xbf", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xf8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xc0\x80", u"\uFFFD\uFFFD"},  // an overlong NUL
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Variant(c.bytes).toString(), c.wide) << c.bytes;
        EXPECT_EQ(automation::widen(c.bytes), c.wide) << c.bytes;
        EXPECT_EQ(automation::widen(c.bytes, "UTF-8"), c.wide) << c.bytes;
        EXPECT_EQ(automation::isValidText(c.bytes), c.wide.find(u'\uFFFD') == std::u16string::npos)
            << c.bytes;
    }
}

TEST(VariantTest, WidenDecodesTheNamedEncoding) {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {"windows-1250", "T\xf6r\xf6korsz\xe1g \x8a", u"Törökország Š"},
        {"windows-1250", "a\x81z", u"a\u0081z"},  // undefined in the code page: a C1 control
        {"windows-1253", "a\xAAz", u"a\uFFFDz"},  // no character at all
        {"ISO-8859-1", "caf\xe9", u"café"},
        {"Shift_JIS", "\x93\xfa\x96\x7b", u"日本"},
        {"Shift_JIS", "\x93", u"\uFFFD"},  // cut short
        {"GBK", "\xd6\xd0\xce\xc4", u"中文"},
        {"x-no-such-encoding", "caf\xc3\xa9", u"café"},  // the system's encoding
    };
    for (const Case& c : cases)
        EXPECT_EQ(automation::widen(c.bytes, c.encoding), c.wide) << c.encoding << " " << c.bytes;
}

TEST(VariantTest, TextGivesTheSameStringInUtf16AndUtf8WhicheverItWasMadeIn) {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::u16string wide;
        std::string utf8;
    };
    const Case cases[] = {
        {"UTF-8", "caf\xc3\xa9", u"caf\u00e9", "caf\xc3\xa9"},
        {"utf-8", "\xf0\x9f\x98\x80", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"UTF-8", "a\xff\xe2\x82", u"a\uFFFD\uFFFD\uFFFD", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"windows-1253", "T\xe1r \xAA", u"T\u03b1r \uFFFD", "T\xce\xb1r \xef\xbf\xbd"},
        {"Shift_JIS", "\x93\xfa\x96\x7b", u"日本", "\xe6\x97\xa5\xe6\x9c\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.bytes);
        // Asked for in either order, and through a copy.
        const Variant first = Variant::fromText(c.bytes, c.encoding);
        EXPECT_EQ(first.type(), Variant::Type::String);
        EXPECT_EQ(first.toString(), c.wide);
        EXPECT_EQ(first.toUtf8(), c.utf8);
        const Variant second = Variant::fromText(c.bytes, c.encoding);
        EXPECT_EQ(second.toUtf8(), c.utf8);
        const Variant copy = second;
        EXPECT_EQ(copy.toString(), c.wide);
        EXPECT_EQ(automation::widen(c.bytes, c.encoding), c.wide);
    }
    // UTF-16 made into UTF-8: a lone surrogate has no UTF-8 form.
    EXPECT_EQ(Variant(std::u16string(u"a\xD800")).toUtf8(), "a\xef\xbf\xbd");
    EXPECT_EQ(errorOf([] { Variant(1).toUtf8(); }), ErrorCode::TypeMismatch);
}

TEST(VariantTest, NarrowIsTheReverse) {
    for (const char* bytes : {"", "Name", "caf\xc3\xa9", "\xf0\x9f\x98\x80"})
        EXPECT_EQ(automation::narrow(automation::widen(bytes)), bytes);
    EXPECT_EQ(automation::narrow(u"a\xD800z"), "a?z");  // a lone surrogate has no bytes
}

// --- Errors ------------------------------------------------------------------------------

TEST(ErrorTest, CarriesTheCodeAndTheSystemText) {
    struct Case {
        ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {ErrorCode::UnknownName, "Unknown name."},
        {ErrorCode::Exception, "Exception occurred."},
        {ErrorCode::InvalidClassString, "Invalid class string"},
        {ErrorCode::ServerExecFailure, "Server execution failed"},
        {static_cast<ErrorCode>(0x80001234), "Automation error 0x80001234"},
    };
    for (const Case& c : cases) {
        const Error error(c.code);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_STREQ(error.what(), c.text);
    }
}

// --- Servers -----------------------------------------------------------------------------

// An object with two members: Number (reads 42) and Fail (a method that throws something
// that is not an automation error).
class SmallObject final : public automation::Dispatch {
public:
    automation::DispatchType& type() const override { return type_; }
    automation::MemberId memberId(std::string_view name) override {
        if (name == "Number") return 1;
        if (name == "Fail") return 2;
        throw Error(ErrorCode::UnknownName);
    }
    void invoke(automation::MemberId id, CallKind, std::span<const Variant>,
                Variant* result) override {
        if (id == 2) throw std::runtime_error("disk full");
        if (result) *result = 42;
    }

private:
    static automation::DispatchType type_;
};
automation::DispatchType SmallObject::type_("Small");

class RegistryTest : public ::testing::Test {
protected:
    ~RegistryTest() override { automation::unregisterServer(kProgId); }
    static constexpr const char* kProgId = "Test.Small";
};

TEST_F(RegistryTest, CreatesTheRegisteredServer) {
    automation::registerServer(kProgId, [] { return std::make_shared<SmallObject>(); });
    const Object small = automation::createObject(kProgId);
    EXPECT_EQ(small.get("Number").toInt32(), 42);
}

TEST_F(RegistryTest, ProgIdWithoutAWorkingServerFailsWithACode) {
    EXPECT_EQ(errorOf([] { automation::createObject(kProgId); }), ErrorCode::InvalidClassString);

    struct Case {
        const char* what;
        automation::ServerFactory factory;
        ErrorCode code;
    };
    const Case cases[] = {
        {"no object", [] { return nullptr; }, ErrorCode::ServerExecFailure},
        {"foreign exception",
         []() -> std::shared_ptr<automation::Dispatch> { throw std::runtime_error("no office"); },
         ErrorCode::ServerExecFailure},
        {"its own code",
         []() -> std::shared_ptr<automation::Dispatch> {
             throw Error(ErrorCode::InvalidClassString);
         },
         ErrorCode::InvalidClassString},
    };
    for (const Case& c : cases) {
        automation::registerServer(kProgId, c.factory);
        EXPECT_EQ(errorOf([] { automation::createObject(kProgId); }), c.code) << c.what;
    }

    automation::unregisterServer(kProgId);
    EXPECT_EQ(errorOf([] { automation::createObject(kProgId); }), ErrorCode::InvalidClassString);
}

// --- Calls -------------------------------------------------------------------------------

class CallTest : public ::testing::Test {
protected:
    RecordingServer server{"Test.Recording"};
    Object app = automation::createObject("Test.Recording");
};

TEST_F(CallTest, ArgumentsArriveInTheCallersOrder) {
    const Object sheet = app.getObject("ActiveWorkbook").getObject("Sheets", 1);
    sheet.getObject("Cells", 2, 7).set("Value", "x");
    ASSERT_EQ(server.calls().size(), 4u);
    EXPECT_EQ(describe(server.calls()[2]), "Worksheet.Cells(2,7)");
    EXPECT_EQ(server.property("Cells(2,7).Value"), "\"x\"");
}

TEST_F(CallTest, ProceduresAskForNoResultFunctionsDo) {
    app.getObject("ActiveWorkbook").getObject("Sheets", 1).callProcedure("Select");
    app.callFunction("Quit");
    EXPECT_FALSE(server.calls()[2].wantsResult);
    EXPECT_TRUE(server.calls()[3].wantsResult);
}

TEST_F(CallTest, UnknownNameFailsTheLookupAndIsNotRemembered) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            app.set("Visibel", true);
            ADD_FAILURE() << "the lookup succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::UnknownName);
            EXPECT_STREQ(error.what(), "Unknown name.");
        }
    }
    EXPECT_EQ(server.lookups(),
              (std::vector<std::string>{"Application.Visibel", "Application.Visibel"}));
    EXPECT_EQ(server.callCount(), 0u);
}

TEST_F(CallTest, NamesAreLookedUpOncePerKindOfObject) {
    const Object sameKind = app.getObject("Application");
    for (int i = 0; i < 3; ++i) {
        app.set("Visible", false);
        sameKind.set("Visible", false);
        app.getObject("Rows", i + 1).set("RowHeight", 16);
        app.getObject("Columns", i + 1).set("RowHeight", 16);
    }
    EXPECT_EQ(server.lookups(), (std::vector<std::string>{
                                    "Application.Application", "Application.Visible",
                                    "Application.Rows", "Range.RowHeight", "Application.Columns"}));
}

TEST_F(CallTest, ObjectsAreReleasedWithTheirLastHandle) {
    Object copy = app;
    Object cells = app.getObject("ActiveWorkbook").getObject("Sheets", 1).getObject("Cells");
    EXPECT_EQ(server.liveObjects(), 2);  // the application and the cells; the rest went at once
    cells.release();
    app.release();
    EXPECT_EQ(server.liveObjects(), 1);
    copy = Object();
    EXPECT_EQ(server.liveObjects(), 0);
}

TEST_F(CallTest, MisuseIsReportedWithoutReachingTheServer) {
    const Variant two[] = {1, 2};
    EXPECT_EQ(errorOf([&] { app.invoke("Visible", CallKind::PropertyPut, two, nullptr); }),
              ErrorCode::BadParamCount);
    EXPECT_EQ(errorOf([] { Object().set("Visible", true); }), ErrorCode::InvalidPointer);
    EXPECT_EQ(server.callCount(), 0u);
}

TEST(ServerFailureTest, ServerExceptionsArriveAsTheSystemsError) {
    const Object small(std::make_shared<SmallObject>());
    try {
        small.callProcedure("Fail");
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::Exception);
        EXPECT_STREQ(error.what(), "Exception occurred.");  // not "disk full"
    }
    EXPECT_EQ(errorOf([&] { small.getObject("Number"); }), ErrorCode::TypeMismatch);
}

}  // namespace
}  // namespace nendaro::test
