// Compile-load-run tables: small programs compiled by our compiler, loaded and linked by the
// machine and run, one table per family of opcodes, each row with its expected value or result
// code and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "script/bytecode/opcodes.h"
#include "script/vm/gs_dispatch.h"
#include "script/vm/gs_native.h"
#include "script/vm/gs_stack.h"
#include "script/vm/gs_string_array.h"
#include "script/vm/gs_thread.h"
#include "script/vm/reference_region.h"
#include "script/vm/testing/script_runner.h"
#include "script/vm/vm_statics.h"
#include "script/vm/vm_test_support.h"

namespace GSRuntime {
namespace {

using testing::ScriptRun;
using testing::ScriptRunner;

namespace fs = std::filesystem;

// One row: the body of "int Run()" (or the whole class when `body` starts with "class"), and
// the expected result code and word.
struct Row {
    const char* what;
    std::string source;
    int32_t result;
    uint32_t word = 0;
};

uint32_t FloatWord(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Runs each row's "$<type>@T::Run()" in a class T of its own.
void RunTable(const std::vector<Row>& rows, const char* type = "int") {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string source =
            row.source.rfind("class", 0) == 0
                ? row.source
                : std::string("class T { ") + type + " Run() { " + row.source + " } };";
        ScriptRunner r;
        ASSERT_TRUE(r.Load(source)) << r.messages << source;
        ScriptRun run = r.Run("T", (std::string("$") + type + "@T::Run()").c_str());
        EXPECT_EQ(run.result, row.result) << ::testing::PrintToString(run.log);
        if (run.result == ER_Done && row.result == ER_Done) {
            EXPECT_EQ(run.word, row.word);
        }
    }
}

TEST(CompiledPrograms, EachFamilysProgramGivesItsExpectedValue) {
    const fs::path folder = fs::path(HALVEX_SOURCE_DIR) / "script/compiler/testdata/programs";
    int ran = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".gs") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        std::string first = text.str().substr(0, text.str().find('\n'));
        std::istringstream expect(first.substr(std::string("// expect ").size()));
        std::string type, value;
        expect >> type;
        std::getline(expect >> std::ws, value);
        ScriptRunner r;
        ASSERT_TRUE(r.Load(text.str())) << r.messages;
        ScriptRun run = r.Run("Test", ("$" + type + "@Test::Run()").c_str());
        ASSERT_EQ(run.result, ER_Done) << ::testing::PrintToString(run.log);
        if (type == "int")
            EXPECT_EQ(std::to_string(run.AsInt()), value);
        else if (type == "float")
            EXPECT_EQ(run.AsFloat(), std::stof(value));
        else
            EXPECT_EQ(run.text, value);
        ++ran;
    }
    EXPECT_GE(ran, 10);
}

TEST(CompiledPrograms, IntegersAndCompares) {
    RunTable({
        {"wrapping add", "int a = 2147483647; return a + 1;", ER_Done, 0x80000000u},
        {"INT_MIN / -1", "int a = -2147483647 - 1; int b = -1; return a / b;", ER_Done,
         0x80000000u},
        {"INT_MIN % -1", "int a = -2147483647 - 1; int b = -1; return a % b;", ER_Done, 0},
        {"divide by zero", "int a = 5; int b = 0; return a / b;", ER_DivideByZero},
        {"remainder by zero", "int a = 5; int b = 0; return a % b;", ER_DivideByZero},
        {"negate, not, xor", "int a = 12; return -a + (~a ^ 3) + (a & 4) + (a | 1);", ER_Done,
         static_cast<uint32_t>(-12 + (~12 ^ 3) + 4 + 13)},
        {"shifts use the low five bits", "int a = 1; int n = 33; return (a << n) + (-8 >> 28);",
         ER_Done, 2 + (0xFFFFFFF8u >> 28)},
        {"compare at the extremes", "int a = -2147483647 - 1; if (a < 1) return 1; return 0;",
         ER_Done, 1},
        {"compares",
         "int a = 3, b = 4; return (int)(a < b) + (int)(a <= b) * 2 + (int)(a > b) * 4 + "
         "(int)(a >= b) * 8 + (int)(a == b) * 16 + (int)(a != b) * 32;",
         ER_Done, 1 + 2 + 32},
        {"increments", "int a = 5; a++; a--; a++; return a;", ER_Done, 6},
    });
}

TEST(CompiledPrograms, Floats) {
    RunTable(
        {
            {"arithmetic", "float a = 1.5, b = 0.25; return a * b + a / b - a;", ER_Done,
             FloatWord(1.5f * 0.25f + 6.0f - 1.5f)},
            {"-0.0 divides", "float z = -0.0; return 1.0 / z;", ER_Done, FloatWord(-INFINITY)},
            {"+0.0 does not", "float z = 0.0; return 1.0 / z;", ER_DivideByZero},
            {"remainder", "float a = 7.5, b = 2.0; return a % b;", ER_Done, FloatWord(1.5f)},
            {"negate", "float a = 2.0; return -a;", ER_Done, FloatWord(-2.0f)},
            {"decrement", "float a = 2.5; a--; return a;", ER_Done, FloatWord(1.5f)},
        },
        "float");
    RunTable({
        {"to int truncates", "float a = -2.75; return (int)a;", ER_Done, static_cast<uint32_t>(-2)},
        {"out of range gives 0x80000000", "float a = 3000000000.0; return (int)a;", ER_Done,
         0x80000000u},
        {"below the range too", "float a = -3000000000.0; return (int)a;", ER_Done, 0x80000000u},
        {"NaN too",
         "float g = 1000000000.0; float n = g * g * g * g * g; n = n - n; return (int)n;", ER_Done,
         0x80000000u},
        {"float compares",
         "float a = 1.0, b = 2.0; return (int)(a < b) + (int)(a > b) * 2 + (int)(a == b) * 4;",
         ER_Done, 1},
    });
}

TEST(CompiledPrograms, ConstantsLocalsAndStackWords) {
    RunTable({
        {"a constant of 32 bits", "return 305419896;", ER_Done, 305419896u},
        {"chained stores keep the reference",
         "string a, b; a = b = \"xy\"; return a.size() + b.size();", ER_Done, 4},
        {"chained plain stores", "int a, b; a = b = 7; return a * b;", ER_Done, 49},
        {"a dropped result lets go of its reference",
         "class T { string S() { return \"a\"; } int Run() { S(); return 1; } };", ER_Done, 1},
        {"a reference local replaced", "string s = \"abc\"; s = \"de\"; return s.size();", ER_Done,
         2},
    });
}

TEST(CompiledPrograms, JumpsAndSwitch) {
    RunTable({
        {"while and break", "int i = 0; while (1) { i++; if (i > 9) break; } return i;", ER_Done,
         10},
        {"for and continue",
         "int i, s = 0; for (i = 0; i < 10; i++) { if (i % 2) continue; s = s + i; } return s;",
         ER_Done, 20},
        {"and, or", "int a = 0, b = 3; return (int)(a and b) + (int)(a or b) * 2 + (int)(!a) * 4;",
         ER_Done, 6},
        {"switch",
         "int s = 0, i; for (i = -1; i < 4; i++) { switch (i) { case -1: s = s + 1; "
         "break; case 2: s = s + 10; break; default: s = s + 100; } } return s;",
         ER_Done, 311},
        {"an endless loop times out", "while (1) {} return 0;", ER_Timeout},
    });
}

TEST(CompiledPrograms, ArraysOfBothKinds) {
    RunTable({
        {"size and elements", "int[] a = new int[3]; a[2] = 7; return a.size() * 10 + a[2];",
         ER_Done, 37},
        {"out of bounds", "int[] a = new int[3]; return a[3];", ER_ArrayOutOfBounds},
        {"negative index", "int[] a = new int[3]; int i = -1; return a[i];", ER_ArrayOutOfBounds},
        {"null array", "int[] a; return a[0];", ER_NullArrayReference},
        {"a negative size makes an empty array",
         "int n = -1; int[] a = new int[n]; return a.size();", ER_Done, 0},
        {"huge size", "int n = 2147483647; int[] a = new int[n]; return 0;", ER_ArrayOutOfBounds},
        // An array holds at most 2^24 elements, however it grows.
        {"the element cap", "int n = 16777216; int[] a = new int[n]; return a.size();", ER_Done,
         16777216},
        {"one past the element cap", "int n = 16777217; int[] a = new int[n]; return 0;",
         ER_ArrayOutOfBounds},
        {"a range store padding past the cap",
         "int[] a = new int[1]; int[] b = new int[1]; a[16777216, 16777216] = b; return 0;",
         ER_ArrayOutOfBounds},
        {"open ranges",
         "int[] a = new int[5]; int i; for (i = 0; i < 5; i++) a[i] = i; "
         "int[] b = a[2, ]; int[] c = a[, 2]; return b.size() * 100 + c.size() "
         "* 10 + b[0];",
         ER_Done, 322},
        {"negative range bounds take the whole array",
         "int[] a = new int[5]; int f = -3, t = -9; return a[f, t].size();", ER_Done, 5},
        {"a range past the end is cut at the end", "int[] a = new int[5]; return a[2, 9].size();",
         ER_Done, 3},
        {"a range that ends before it starts", "int[] a = new int[5]; return a[3, 1].size();",
         ER_ArrayOutOfBounds},
        {"a range store that ends before it starts",
         "int[] a = new int[5]; int[] b = new int[1]; a[3, 1] = b; return 0;", ER_ArrayOutOfBounds},
        {"range store",
         "int[] a = new int[4]; int[] b = new int[2]; b[0] = 5; b[1] = 6; "
         "a[1, 3] = b; return a[1] * 10 + a[2];",
         ER_Done, 56},
        {"a chained element store keeps the value",
         "int[] a = new int[2]; int x; x = a[0] = 5; return x + a[0];", ER_Done, 10},
        {"a chained reference element store",
         "string[] s = new string[1]; string t; t = s[0] = \"ab\"; return t.size() + "
         "s[0].size();",
         ER_Done, 4},
        {"a chained range store keeps the value",
         "int[] a = new int[4]; int[] b = new int[1]; int[] c; c = a[1, 3] = b; "
         "return c.size() * 10 + a.size();",
         ER_Done, 13},
        {"reference ranges",
         "string[] s = new string[3]; s[1] = \"q\"; string[] t = s[1, ]; "
         "return t.size() * 10 + t[0].size();",
         ER_Done, 21},
        {"reference range stores",
         "string[] s = new string[3]; string[] t = new string[1]; string[] u; s[0, 2] = t; "
         "u = s[0, 1] = t; return s.size() * 10 + u.size();",
         ER_Done, 21},
        {"string elements",
         "string[] s = new string[2]; s[0] = \"ab\"; return s[0].size() + "
         "(int)(s[1] == null);",
         ER_Done, 3},
    });
}

TEST(CompiledPrograms, Strings) {
    RunTable({
        {"index out of range", "string s = \"ab\"; return s[2];", ER_StringOutOfBounds},
        {"null string", "string s; return s.size();", ER_NullStringReference},
        {"compare", "string a = \"abc\", b = \"abd\"; return (int)(a < b) + (int)(a == a) * 2;",
         ER_Done, 3},
        {"store a byte", "string s = \"abc\"; s[1] = 'x'; return s[1];", ER_Done, 'x'},
        {"a chained byte store keeps the byte",
         "string s = \"abc\"; int c; c = s[1] = 'y'; return c;", ER_Done, 'y'},
        {"a new empty string", "string s = new string(); return s.size();", ER_Done, 0},
        {"range store", "string s = \"abcd\"; s[1, 3] = \"Z\"; return s.size() * 1000 + s[1];",
         ER_Done, 3000 + 'Z'},
        {"a chained string range store keeps the value",
         "string s = \"abcd\"; string t; t = s[1, 3] = \"Q\"; return t.size() * 10 + s.size();",
         ER_Done, 13},
        {"a range store out of bounds", "string s = \"ab\"; s[1, 5] = \"Z\"; return 0;",
         ER_StringOutOfBounds},
        {"negative range bounds take the whole string",
         "string s = \"abcdef\"; int f = -5, t = -7; return s[f, t].size();", ER_Done, 6},
        {"a range past the end", "string s = \"abc\"; return s[1, 4].size();",
         ER_StringOutOfBounds},
        {"a range that ends before it starts", "string s = \"abc\"; return s[2, 1].size();",
         ER_StringOutOfBounds},
        {"joining a null gives the other string",
         "string a; string b = \"xy\"; return (a + b).size() + (b + a).size() * 10;", ER_Done, 22},
        {"joining two nulls gives an empty string",
         "string a, b; string c = a + b; return c.size() + 5;", ER_Done, 5},
        {"a null compares as the empty string",
         "string a; string e = \"\"; string x = \"x\"; return (int)(a == e) + (int)(a < x) * 2 + "
         "(int)(x > a) * 4 + (int)(a < e) * 8;",
         ER_Done, 7},
        // A string holds at most 64 MiB, however it grows.
        {"doubled up to the length cap",
         "string s = \"a\"; int i; for (i = 0; i < 26; i++) s = s + s; return s.size();", ER_Done,
         1u << 26},
        {"joined past the length cap",
         "string s = \"a\"; int i; for (i = 0; i < 26; i++) s = s + s; s = s + \"b\"; return 0;",
         ER_StringOutOfBounds},
        {"a range store past the length cap",
         "string s = \"a\"; int i; for (i = 0; i < 26; i++) s = s + s; s[0, 0] = \"b\"; "
         "return 0;",
         ER_StringOutOfBounds},
    });
}

// Strings and arrays a script keeps share one budget of bytes (lowered here to 1 MiB so a
// loop reaches it at once): the allocation past it fails the run as a value too large does,
// and every byte is given back when the context goes.
TEST(CompiledPrograms, StringsAndArraysKeptInALoopShareOneBudget) {
    struct BudgetRow {
        const char* what;
        const char* body;
        int32_t result;
    };
    // A 1 KiB string joined with a number, each kept in an array of 4,000 words.
    const std::string kilo =
        "string s = \"x\"; int i; for (i = 0; i < 10; i++) s = s + s; "
        "string[] kept = new string[4000]; ";
    const BudgetRow rows[] = {
        {"strings kept in a loop", "for (i = 0; i < 4000; i++) kept[i] = s + i; return 0;",
         ER_StringOutOfBounds},
        {"a string grown in place by range stores",
         "string g = \"\"; for (i = 0; i < 4000; i++) g[0, 0] = s; return 0;",
         ER_StringOutOfBounds},
        {"an array grown past the budget",
         "int[] a; for (i = 1; i < 300000; i = i * 2) a = new int[i]; return 0;",
         ER_ArrayOutOfBounds},
        {"strings and arrays draw on the same bytes",
         "int[] a = new int[200000]; for (i = 0; i < 4000; i++) kept[i] = s + i; return 0;",
         ER_StringOutOfBounds},
        {"values within the budget",
         "for (i = 0; i < 500; i++) kept[i] = s + i; return kept[499].size();", ER_Done},
    };
    const size_t before = ValueBytesInUse();
    const size_t budget = SetValueBudgetForTesting(size_t{1} << 20);
    for (const BudgetRow& row : rows) {
        SCOPED_TRACE(row.what);
        {
            ScriptRunner r;
            ASSERT_TRUE(r.Load("class T { int Run() { " + kilo + row.body + " } };")) << r.messages;
            ScriptRun run = r.Run("T", "$int@T::Run()");
            EXPECT_EQ(run.result, row.result) << ::testing::PrintToString(run.log);
        }
        EXPECT_EQ(ValueBytesInUse(), before);
    }
    SetValueBudgetForTesting(budget);
}

TEST(CompiledPrograms, StringsGiveTheirTexts) {
    ScriptRunner r;
    ASSERT_TRUE(
        r.Load("class T { string Run() { float f = 1.5; return \"a\" + 1 + \" \" + true "
               "+ \" \" + f + \" \" + \"abcdef\"[2, ] + \"abcdef\"[, 2]; } };"))
        << r.messages;
    ScriptRun run = r.Run("T", "$string@T::Run()");
    ASSERT_EQ(run.result, ER_Done) << ::testing::PrintToString(run.log);
    EXPECT_EQ(run.text, "a1 true 1.500000 cdefab");
}

TEST(CompiledPrograms, ClassesObjectsAndCalls) {
    const std::string classes =
        "class B { public int v = 3; public int Get() { return v; } public int Twice(int x) { "
        "return x * 2; } };\n"
        "class D isclass B { public int w = 4; public int Get() { return inherited() * 10 + w; } "
        "};\n"
        "class E isclass D { public int Get() { return inherited() + 100; } };\n"
        "static class S { public int n = 8; };\n";
    auto with = [&](const std::string& body) {
        return classes + "class T { int Run() { " + body + " } };";
    };
    RunTable({
        {"override and inherited", with("B b = new D(); return b.Get();"), ER_Done, 34},
        {"argument", with("B b = new B(); return b.Twice(21);"), ER_Done, 42},
        // Each call site keeps the callee it resolved for one class: one site reached with
        // objects of three classes in turn, and D's inherited call with a D and with an E.
        {"one call site, objects of several classes",
         with("B b = new B(); B d = new D(); B e = new E(); B o; int s = 0; int i; "
              "for (i = 0; i < 6; i++) { o = b; if (i % 3 == 1) o = d; if (i % 3 == 2) o = e; "
              "s = s + o.Get() * (i + 1); } return s;"),
         ER_Done, 1459},
        {"class test and cast",
         with("B b = new D(); D d = cast<D>(b); return (int)b.isclass(D) + (int)(d != null) * 2;"),
         ER_Done, 3},
        {"a class test holds for the class's bases",
         with("D d = new D(); B b = new B(); return (int)d.isclass(B) + (int)d.isclass(D) * 2 + "
              "(int)b.isclass(D) * 4;"),
         ER_Done, 3},
        {"failed cast is null", with("B b = new B(); D d = cast<D>(b); return (int)(d == null);"),
         ER_Done, 1},
        {"null call", with("B b; return b.Get();"), ER_NullReference},
        // An object pushed with an argument worked out right before the call on it: the call
        // goes on with what the push found of the object, a null one included; an object
        // pushed before another's call is not the one called. Each site runs twice, the second
        // time through the callee it kept.
        {"null call with an argument worked out",
         with("B b = new B(); int i, s = 0; for (i = 0; i < 3; i++) { s = s + b.Twice(i - 1); "
              "if (i == 1) b = null; } return s;"),
         ER_NullReference},
        {"a call on an object pushed under another and an argument worked out",
         "class C { public int v; public int F(C q, int x) { return v * 100 + q.v * 10 + x; } };\n"
         "class T { int Run() { C o = new C(); C q = new C(); int i, s = 0; o.v = 1; q.v = 2;\n"
         " for (i = 0; i < 2; i++) s = s * 1000 + o.F(q, i - 1) * 1000 + q.F(o, i & 3);\n"
         " return s; } };",
         ER_Done, (119 * 1000 + 210) * 1000 + 120 * 1000 + 211},
        {"null member", with("B b; return b.v;"), ER_NullReference},
        {"member stores", with("D d = new D(); d.v = 5; d.w = d.v + 1; return d.Get();"), ER_Done,
         56},
        {"reference compare",
         with("B a = new B(); B b = a; B c = new B(); return (int)(a == b) + "
              "(int)(a == c) * 2 + (int)(a != c) * 4;"),
         ER_Done, 5},
        {"the static object keeps its members", with("S.n = S.n + 1; return S.n;"), ER_Done, 9},
        {"null tests", with("B b; B c = new B(); return (int)(!b) + (int)(!c) * 2;"), ER_Done, 1},
        {"void calls",
         "class T { int v; void Set(int x) { v = x; return; } int Run() { Set(4); return v; } "
         "};",
         ER_Done, 4},
        {"deep recursion overflows",
         "class T { int F(int n) { return F(n + 1); } int Run() { return F(0); } };",
         ER_StackOverflow},
    });
    // Plain words and references past the 64th argument reach their parameters.
    std::string params, args;
    for (int i = 1; i < 70; ++i) {
        params += "int x" + std::to_string(i) + ", ";
        args += std::to_string(i) + ", ";
    }
    RunTable({
        {"seventy-one arguments",
         "class A { public int F(" + params +
             "string s, int y) { return x69 + s.size() * 100 + y * 10000; } };\n"
             "class T { int Run() { A a = new A(); return a.F(" +
             args + "\"abc\", 7); } };",
         ER_Done, 70369},
    });
}

TEST(CompiledPrograms, MembersOfOtherObjectsAndOfThis) {
    const std::string holder = "class O { public string s; public int v; };\n";
    auto with = [&](const std::string& body) {
        return holder + "class T { string s; int v; int Run() { " + body + " } };";
    };
    RunTable({
        {"reference members of another object",
         with("O o = new O(); o.s = \"ab\"; o.s = \"abc\"; return o.s.size();"), ER_Done, 3},
        {"chained stores into another object",
         with("O o = new O(); int x; string t; x = o.v = 5; t = o.s = \"abcd\"; "
              "return x + o.v + t.size() * 100;"),
         ER_Done, 410},
        {"members of this",
         with("string t; int x; t = s = \"ab\"; x = v = 3; s = \"xyz\"; "
              "return t.size() * 1000 + s.size() * 100 + x * 10 + v;"),
         ER_Done, 2333},
        {"a null object's reference member", with("O o; return o.s.size();"), ER_NullReference},
        {"a store into a null object", with("O o; o.s = \"a\"; return 0;"), ER_NullReference},
    });
}

// What needs a game object with a router, run on a plain object on the static thread.
TEST(CompiledPrograms, ThreadsAndWaitsWithoutAGameObject) {
    auto with = [](const std::string& body) {
        return "class T { thread void W() { } int Run() { " + body + " } };";
    };
    RunTable({
        {"a thread started on a plain object", with("W(); return 1;"), ER_ThreadError},
        {"a wait on the static thread", with("wait() { on \"A\", \"\": break; } return 1;"),
         ER_ThreadError},
    });
}

// A program that leaves its objects, strings and arrays holding each other in rings: when its
// context goes, the teardown frees them all and the heaps are back where they were.
TEST(CompiledPrograms, TheContextsTeardownFreesTheRingsAProgramLeaves) {
    ScriptRunner r;
    ASSERT_TRUE(r.Load(
        "class N { public N next; public N[] all; public string[] names; public string name; };\n"
        "class T { N kept; int Run() {\n"
        "  N a = new N(); N b = new N();\n"
        "  a.next = b; b.next = a; kept = a;\n"
        "  a.all = new N[3]; a.all[0] = a; a.all[1] = b;\n"
        "  b.all = a.all;\n"
        "  b.names = new string[2]; b.names[0] = \"ring\"; b.names[1] = b.names[0] + \"s\";\n"
        "  b.name = b.names[1];\n"
        "  a.all[2] = new N(); a.all[2].next = a.all[2];\n"
        "  return a.all.size() + b.names.size() * 10; } };"))
        << r.messages;
    const long heap = GSContextHeap().LiveBlocks();
    const long region = ReferenceRegion::Get().LiveBlocks();
    ScriptRun run = r.Run("T", "$int@T::Run()");
    EXPECT_EQ(run.result, ER_Done) << ::testing::PrintToString(run.log);
    EXPECT_EQ(run.word, 23u);
    EXPECT_EQ(GSContextHeap().LiveBlocks(), heap);
    EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), region);
}

// A linked list a program builds a million nodes long frees when its holder goes, and the
// endless form of the loop ends with its time-out and its context tears down; both on a native
// stack of 256 KiB, and every block comes back.
TEST(CompiledPrograms, AMillionNodeChainFreesOnASmallNativeStack) {
    ScriptRunner r;
    ASSERT_TRUE(
        r.Load("class Node { public Node next; };\n"
               "class Chain { Node head;\n"
               "  void Grow(int n) { int i; for (i = 0; i < n; i++) {\n"
               "    Node m = new Node(); m.next = head; head = m; } }\n"
               "  void Forever() { Node h; while (true) {\n"
               "    Node m = new Node(); m.next = h; h = m; } } };"))
        << r.messages;
    GSClass* chainClass = r.library->FindClass("Chain");
    ASSERT_NE(chainClass, nullptr);
    GSFunction* grow = chainClass->FindFunction(Kiv::PString("$void@Chain::Grow(int)"));
    ASSERT_NE(grow, nullptr);
    const long heap = GSContextHeap().LiveBlocks();
    const long region = ReferenceRegion::Get().LiveBlocks();
    ASSERT_TRUE(testing::RunOnSmallStack([&] {
        auto context = std::make_unique<GSContext>();
        auto* chain = new GSObject();
        ASSERT_TRUE(chain->Instantiate(chainClass, context.get()));
        // Four runs, each well inside the time-out.
        for (int run = 0; run < 4; ++run) {
            ScriptRun grown =
                testing::RunOnInstance(context.get(), chain->instance, grow, {250000});
            ASSERT_EQ(grown.result, ER_Done) << ::testing::PrintToString(grown.log);
        }
        EXPECT_GE(ReferenceRegion::Get().LiveBlocks() - region, 1000000);
        ReleaseReference(chain->instance);
        EXPECT_EQ(GSContextHeap().LiveBlocks(), heap);
        EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), region);
    }));
    ASSERT_TRUE(testing::RunOnSmallStack([&] {
        ScriptRun endless = r.Run("Chain", "$void@Chain::Forever()");
        EXPECT_EQ(endless.result, ER_Timeout);
        EXPECT_TRUE(endless.Logged("Thread Exception: ER_Timeout, line 6, file t.gs"))
            << ::testing::PrintToString(endless.log);
    }));
    EXPECT_EQ(GSContextHeap().LiveBlocks(), heap);
    EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), region);
}

// Natives of a test class bound in the registry: arguments, results, a native that pushes
// nothing where a value is wanted (0), one that raises an error and one left unbound.
void SumNative(GSContext*, GSStack& stack) {
    stack.Push(stack.GetWord(1) + stack.GetWord(2));
}
void NothingNative(GSContext*, GSStack&) {}
void FailNative(GSContext*, GSStack&) {
    GSThread::RaiseError(CurrentThread(), "the test native failed", false);
}

bool BindTestNatives() {
    static const bool bound = [] {
        GSNativeRegistry& r = GSNativeRegistry::Get();
        r.Add(std::make_unique<GSCNativeFunction>("TN", "$int@TN::Sum(int,int)", &SumNative));
        r.Add(std::make_unique<GSCNativeFunction>("TN", "$int@TN::Nothing()", &NothingNative));
        r.Add(std::make_unique<GSCNativeFunction>("TN", "$void@TN::Fail()", &FailNative));
        return true;
    }();
    return bound;
}

TEST(CompiledPrograms, CallsOfNatives) {
    ASSERT_TRUE(BindTestNatives());
    const std::string natives =
        "class TN { public native int Sum(int a, int b); public native int Nothing(); "
        "public native void Fail(); public native int Unbound(); };\n";
    auto with = [&](const std::string& body) {
        return natives + "class T { int Run() { TN n = new TN(); " + body + " } };";
    };
    RunTable({
        {"arguments and result", with("return n.Sum(40, 2);"), ER_Done, 42},
        {"no result pushed gives 0", with("return n.Nothing() + 5;"), ER_Done, 5},
        {"a raised error", with("n.Fail(); return 1;"), ER_Exception},
        {"no binding", with("return n.Unbound();"), ER_NativeCallError},
        {"a null object",
         "class TN { public native int Sum(int a, int b); };\n"
         "class T { int Run() { TN n; return n.Sum(1, 2); } };",
         ER_NullReference},
    });
}

// The fused forms the link makes must do what their instructions do: each program runs as
// linked and again with every function dispatching on its plain opcodes, and both runs give
// the same result, word and log lines (a time-out's line included) and count the same code
// bytes.
// What the failure exit shows the error hook: the words above the innermost frame record,
// each reference as its count (its number differs from run to run), each other word itself.
std::vector<std::string> g_failureStack;
void RecordFailureStack(const char*, GSStack& stack, GSObjectReference*) {
    g_failureStack.clear();
    if (stack.frame == nullptr) return;
    for (const uint32_t* w = stack.frame + 4; w <= stack.top; ++w) {
        const GSScriptInstance* h = LiveHeader(*w);
        g_failureStack.push_back(h != nullptr ? "reference counted " + std::to_string(h->refCount)
                                              : std::to_string(*w));
    }
}

TEST(CompiledPrograms, FusedFormsRunAsTheirInstructions) {
    const std::vector<std::string> bodies = {
        "int a = -2147483647 - 1; int s = 0; if (a < 1) s = s + 1; if (a <= 1) s = s + 2; "
        "if (a > 1) s = s + 4; if (a >= 1) s = s + 8; if (a == 1) s = s + 16; "
        "if (a != 1) s = s + 32; return s;",
        "int a = 2147483647, b = -1, s = 0; if (a < b) s = s + 1; if (a <= b) s = s + 2; "
        "if (a > b) s = s + 4; if (a >= b) s = s + 8; if (a == b) s = s + 16; "
        "if (a != b) s = s + 32; if (b == b) s = s + 64; return s;",
        "int a = 2147483647, b = 33, c = -8; int r = (a + 1) ^ (a * 3) ^ (c >> 28) ^ (c << b) ^ "
        "(a - c) ^ (a | 5) ^ (a & 6); r = r + (a + b); int d = a + 7; d = d << b; "
        "d = d - (c * b); d = d >> b; return r ^ d;",
        "int i = 2147483647; i++; int j = -2147483647 - 1; j--; int k; k = 5; k--; "
        "return i ^ j ^ k;",
        "int i, s = 0; for (i = 0; i < 300; i++) s = s + (i & 7); return s;",
        "int i = 0;\n while (i < 5) { }\n return 0;",
        // A loop's step and its way back, as one form: counting up, down, before and after,
        // and one that runs until its time-out.
        "int i, s = 0;\n for (i = 0; i < 10; i++) s = s + i;\n for (i = 10; i > 0; i--) s = s + "
        "i;\n"
        " for (i = 0; i < 10; ++i) s = s * 3;\n for (i = 10; i > 0; --i) s = s - i;\n"
        " int k = 3;\n for (i = 40; i > 0; i = i - k) s = s + i;\n for (i = 0; i < 40; i = i + 7) "
        "s = s - i;\n"
        " for (i = 40; i > 0; i = i - 9) s = s ^ i;\n return s;",
        "int i;\n for (i = 0; i >= 0; i++) { }\n return i;",
        // A loop's step and way back that runs the head's test too: stepped after and before,
        // and by a local, against a constant and against a local that the body changes; a
        // head that never lets the body run, one that lets it run once, one that runs until its
        // time-out, and steps that wrap past the largest int or go down for ever until theirs.
        "int i, j, n = 7, s = 0;\n for (i = 0; i < 10; i++) s = s * 3 + i;\n"
        " for (i = 0; i < n; ++i) { s = s + i; n--; }\n for (i = 5; i < 0; i++) s = s + 1000;\n"
        " for (i = 0; i < 1; i++) s = s + 7;\n int k = 3;\n for (j = 1; j < 40; j = j + k) s = s ^ "
        "j;\n"
        " for (j = 2147483640; j < 2147483647; ++j) s = s + 1;\n"
        " for (j = 0; j < 40; j = k + j) s = s - j;\n return s;",
        "int i;\n for (i = 0; i < 2147483647; i++) { }\n return i;",
        "int j, k = 1000;\n for (j = 2147483000; j < 2147483647; j = j + k) { }\n return j;",
        "int j, k = -1;\n for (j = 0; j < 10; j = j + k) { }\n return j;",
        // Arrays a local holds, at indices locals hold: loads, stores of constants and of
        // locals, and the top compared with constants.
        "int n = 3000; int[] c = new int[n]; int i, j, k = 2, count = 0;\n"
        "for (i = 2; i < n; i++) { if (c[i] == 0) { count++;\n"
        "  for (j = i + i; j < n; j = j + i) c[j] = 1; } }\n"
        "for (i = 0; i < n; i = i + 7) c[i] = k;\n"
        "int s = 0; for (i = 0; i < n; i++) { if (c[i] < 1) s = s + 1; if (c[i] <= 1) s = s + 2;\n"
        " if (c[i] > 1) s = s + 4; if (c[i] >= 2) s = s + 8; if (c[i] != 2) s = s + 16; }\n"
        "return count * 100000 + s;",
        // Arithmetic of a local with a constant or a local, stored into a third.
        "int a = 2147483647, b = 33, c = -8, d; int r = 0;\n"
        "d = a + 5; r = r ^ d; d = a - c; r = r ^ d; d = c * 7; r = r ^ d; d = c & 6; r = r ^ d;\n"
        "d = c | 5; r = r ^ d; d = a ^ c; r = r ^ d; d = c << b; r = r ^ d; d = c >> 28;\n"
        "r = r ^ d; d = a + b; r = r + d; d = b - a; r = r + d; d = a * b; r = r + d;\n"
        "d = a | b; r = r + d; d = c << 4; r = r + d; d = c >> b; r = r + d; return r;",
        // A local, then a local with a constant, as the two operands of an operation: each
        // operation at its edges (overflow, shifts of 32 and more, signs).
        "int a = 2147483647, b = -8, c = 5, r = 0;\n"
        "r = a + (c + 2147483647); r = r ^ (a - (b - 2147483647)); r = r + (a * (c * "
        "1000000007));\n"
        "r = r ^ (b & (c & 6)); r = r + (b | (c | 9)); r = r ^ (a ^ (b ^ 77));\n"
        "r = r + (a << (c << 3)); r = r ^ (b >> (c >> 1)); r = r + (b >> (c << 3)); return r;",
        // The fused array forms fail where their array instruction would, with its stack.
        "int[] a = new int[3]; int i = 5;\na[\ni\n] =\n1;\nreturn 0;",
        "int[] a = new int[3]; int i = -1, v = 4;\na[\ni\n] =\nv;\nreturn 0;",
        "int[] a = new int[3]; int i = 3;\nreturn a[\ni\n];",
        "int[] a; int i = 1;\na[\ni\n] =\n1;\nreturn 0;",
        "int[] a; int i = 1;\nreturn a[\ni\n];",
    };
    std::vector<std::string> sources;
    for (const std::string& body : bodies)
        sources.push_back("class T { int Run() {\n" + body + "\n} };");
    // Calls, which keep their resolved callees and lay out their frames themselves: a
    // recursion returning, one timing out deep in its frames, and calls of one site on objects
    // of two classes.
    const std::string fib =
        "int Fib(int n) {\n if (n < 2) return n;\n return Fib(n - 1) + Fib(n - 2);\n}\n";
    sources.push_back("class T {\n" + fib + "int Run() { return Fib(15); } };");
    sources.push_back("class T {\n" + fib + "int Run() { return Fib(40); } };");
    sources.push_back(
        "class T {\n int F(int a) { return a + 1; }\n int Sub(int a) { return F(a) - F(a + 1); }\n"
        " int Mul(int a) { return F(a) * 3; }\n int And(int a) { return F(a) & 6; }\n"
        " int Shl(int a) { return F(a) << 2; }\n"
        " int Run() { return Sub(1) * 1000000 + Mul(2) * 10000 + And(3) * 100 + Shl(4); } };");
    // Elements of arrays of references, read by the fused form, and read past the end.
    for (const char* read : {"1", "3"})
        sources.push_back(
            std::string("class B { public int v; };\n"
                        "class T { int Run() {\n B[] o = new B[3]; B b = new B(); int i = 1;\n"
                        " b.v = 6; o[1] = b; i = ") +
            read + ";\n B c = o[\ni\n]; return c.v; } };");
    // An argument worked out for a call on a null object: the call fails after the form.
    sources.push_back(
        "class C { public int F(int x) { return x; } };\n"
        "class T { int Run() { C c; int i = 2;\n return c.F(i + 1); } };");
    // A loop whose call's callees disagree on their result (Add and T's Run share a method
    // slot): its places are compared first, the way back's among them.
    sources.push_back(
        "class Counter { public int n; public void Add(int x) { n = n + x; } };\n"
        "class T { int Run() { Counter c = new Counter(); int i;\n for (i = 0; i < 100; i++)\n"
        " c.Add(i & 3);\n return c.n; } };");
    sources.push_back(
        "class A { public int F(int x) { return x + 1; } };\n"
        "class B isclass A { public int F(int x) { return inherited(x) * 2; } };\n"
        "class T { int Run() {\n A a = new A(); A b = new B(); A o; int i, s = 0;\n"
        " for (i = 0; i < 10; i++) {\n  o = a; if (i & 1) o = b;\n  s = s + o.F(i);\n }\n"
        " return s; } };");
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        ScriptRunner r;
        ASSERT_TRUE(r.Load(source)) << r.messages;
        // A load that only links makes no dispatch bytes.
        for (const auto& c : r.library->classes)
            for (const auto& f : c->functions)
                EXPECT_TRUE(f->dispatch.empty()) << f->name.c_str();
        SetScriptErrorHook(RecordFailureStack);
        g_failureStack = {"no failure"};
        const uint64_t before = ThisRunState().totalBytes;
        ScriptRun linked = r.Run("T", "$int@T::Run()");
        const uint64_t linkedBytes = ThisRunState().totalBytes - before;
        const std::vector<std::string> linkedStack = g_failureStack;
        // The functions that ran made their dispatch bytes on their first run, fused.
        bool fused = false;
        for (const auto& c : r.library->classes)
            for (const auto& f : c->functions)
                for (uint8_t b : f->dispatch)
                    fused = fused || (b >= GSBytecode::kOpcodeCount && b != 255);
        EXPECT_TRUE(fused);
        for (const auto& c : r.library->classes)
            for (const auto& f : c->functions)
                PredecodeFunction(*f, false);
        g_failureStack = {"no failure"};
        ScriptRun plain = r.Run("T", "$int@T::Run()");
        SetScriptErrorHook(nullptr);
        EXPECT_EQ(linked.result, plain.result);
        EXPECT_EQ(linked.word, plain.word);
        EXPECT_EQ(linked.log, plain.log);
        EXPECT_EQ(linkedBytes, ThisRunState().totalBytes - before - linkedBytes);
        EXPECT_EQ(linkedStack, g_failureStack);
        // The stacks compared above are failures' stacks only where the run failed.
        EXPECT_EQ(linkedStack != std::vector<std::string>{"no failure"}, linked.result != ER_Done);
    }
}

// A loop's i++ (and i--) is a postfix step whose old value is copied and dropped again; the
// five instructions must still run as one fused form, as the shorter step does.
TEST(CompiledPrograms, ADroppedPostfixStepOfALocalRunsFused) {
    struct Case {
        const char* body;
        uint8_t step;
        uint32_t word;
    };
    const Case cases[] = {
        {"int i, s = 0; for (i = 0; i < 300; i++) s = s + i; return s;", GSBytecode::kIntIncrement,
         44850},
        {"int i, s = 0; for (i = 300; i > 0; i--) s = s + i; return s;", GSBytecode::kIntDecrement,
         45150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptRunner r;
        ASSERT_TRUE(r.Load(std::string("class T { int Run() { ") + c.body + " } };")) << r.messages;
        ScriptRun run = r.Run("T", "$int@T::Run()");
        EXPECT_EQ(run.result, ER_Done);
        EXPECT_EQ(run.word, c.word);
        const GSFunction* f = r.library->classes[0]->functions[0].get();
        // load 1, dup, the step, store 1, pop
        const uint8_t shape[] = {GSBytecode::kLoadLocal,  1, 0, GSBytecode::kDup, c.step,
                                 GSBytecode::kStoreLocal, 1, 0, GSBytecode::kPop};
        const uint8_t* at =
            std::search(f->code, f->code + f->codeSize, std::begin(shape), std::end(shape));
        ASSERT_NE(at, f->code + f->codeSize);
        const uint8_t form = f->dispatch[static_cast<size_t>(at - f->code)];
        EXPECT_TRUE(form >= GSBytecode::kOpcodeCount && form != 255) << int(form);
    }
}

// Each shape the fused forms stand for is dispatched as one form where it starts, and the run
// gives the value its instructions give.
TEST(CompiledPrograms, EachFusedShapeRunsAsOneForm) {
    using namespace GSBytecode;
    struct Case {
        const char* what;
        std::string source;  // the body of "int Run()", or the whole program
        std::vector<uint8_t> shape;
        uint32_t word;
    };
    const std::string array = "int[] a = new int[3]; int i = 1, v = 4; ";
    const Case cases[] = {
        {"an element",
         array + "a[2] = 7; i = 2; return a[i];",
         {kLoadLocalRef, 1, 0, kLoadLocal, 2, 0, kArrayLoad},
         7},
        {"a reference element",
         "class B { public int v; };\nclass T { int Run() { B[] o = new B[2]; B b = new B(); "
         "int i = 1; b.v = 9; o[1] = b; B c = o[i]; return c.v; } };",
         {kLoadLocalRef, 1, 0, kLoadLocal, 3, 0, kRefArrayLoad},
         9},
        {"a constant stored",
         array + "a[i] = 9; return a[1];",
         {kLoadLocalRef, 1, 0, kLoadLocal, 2, 0, kPushConstant, 9, 0, 0, 0, kArrayStore},
         9},
        {"a local stored",
         array + "a[i] = v; return a[1];",
         {kLoadLocalRef, 1, 0, kLoadLocal, 2, 0, kLoadLocal, 3, 0, kArrayStore},
         4},
        {"the top compared with a constant",
         array + "a[i] = v; if (a[i] > 3) return 1; return 0;",
         {kPushConstant, 3, 0, 0, 0, kIntCompare, kTestAbove, kJumpIfZero},
         1},
        {"a local, then a local with a constant",
         "int a = 5, b = 6, c; c = a + (b & 3); return c;",
         {kLoadLocal, 1, 0, kLoadLocal, 2, 0, kPushConstant, 3, 0, 0, 0, kBitAnd},
         7},
        {"a local and a constant stored",
         "int a = 5, b; b = a * 3; return b;",
         {kLoadLocal, 1, 0, kPushConstant, 3, 0, 0, 0, kIntMultiply, kStoreLocal, 2, 0},
         15},
        {"two locals stored",
         "int a = 5, b = 6, c; c = a ^ b; return c;",
         {kLoadLocal, 1, 0, kLoadLocal, 2, 0, kBitXor, kStoreLocal, 3, 0},
         3},
        {"a loop's step and its way back",
         "int i, s = 0; for (i = 0; i < 4; i++) s = s + i; return s;",
         {kLoadLocal, 1, 0, kDup, kIntIncrement, kStoreLocal, 1, 0, kPop, kJump},
         6},
        {"`this` and an argument worked out for a call on it",
         "class T { int F(int n) { return n * 2; } int Run() { int a = 5; return F(a - 1); } };",
         {kLoadLocalRef, 0, 0, kLoadLocal, 1, 0, kPushConstant, 1, 0, 0, 0, kIntSubtract},
         8},
        {"an object and an argument worked out for a call on it",
         "class C { public int F(int x) { return x + 1; } };\n"
         "class T { int Run() { C c = new C(); int i = 6; return c.F(i & 3); } };",
         {kLoadLocalRef, 1, 0, kLoadLocal, 2, 0, kPushConstant, 3, 0, 0, 0, kBitAnd},
         3},
        {"a loop's step by a local and its way back",
         "int i, k = 3, s = 0; for (i = 0; i < 9; i = i + k) s = s + i; return s;",
         {kLoadLocal, 1, 0, kLoadLocal, 2, 0, kIntAdd, kStoreLocal, 1, 0, kJump},
         9},
        {"a loop's step by a constant and its way back",
         "int i, s = 0; for (i = 9; i > 0; i = i - 2) s = s + i; return s;",
         {kLoadLocal, 1, 0, kPushConstant, 2, 0, 0, 0, kIntSubtract, kStoreLocal, 1, 0, kJump},
         25},
        {"a loop's step before and its way back",
         "int i, s = 0; for (i = 4; i > 0; --i) s = s + i; return s;",
         {kLoadLocal, 1, 0, kIntDecrement, kStoreLocal, 1, 0, kJump},
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = c.source.rfind("class", 0) == 0
                                       ? c.source
                                       : "class T { int Run() { " + c.source + " } };";
        ScriptRunner r;
        ASSERT_TRUE(r.Load(source)) << r.messages;
        ScriptRun run = r.Run("T", "$int@T::Run()");
        EXPECT_EQ(run.result, ER_Done);
        EXPECT_EQ(run.word, c.word);
        const GSFunction* f =
            r.library->FindClass("T")->FindFunction(Kiv::PString("$int@T::Run()"));
        ASSERT_NE(f, nullptr);
        const uint8_t* at =
            std::search(f->code, f->code + f->codeSize, c.shape.begin(), c.shape.end());
        ASSERT_NE(at, f->code + f->codeSize) << "the compiler emits other code";
        const uint8_t form = f->dispatch[static_cast<size_t>(at - f->code)];
        EXPECT_TRUE(form >= kOpcodeCount && form != 255) << int(form);
    }
}

// A run keeps the frames it entered for their returns only so deep, then the newer ones; those
// below are found again by their records. Recursion well past that depth returns into every
// frame with its own locals and `this` (a member read after each return), and a failure at the
// bottom dumps every frame.
TEST(CompiledPrograms, RecursionPastTheKeptFramesReturnsIntoEachOfThem) {
    const std::string f =
        "class T { int m = 2; int F(int n) { if (n < 1) return %; return F(n - 1) + m + n; } "
        "int Run() { return F(150); } };";
    auto with = [&](const char* bottom) {
        std::string s = f;
        return s.replace(s.find('%'), 1, bottom);
    };
    RunTable({
        {"returns", with("0"), ER_Done, 2 * 150 + 150 * 151 / 2},
        {"a failure at the bottom", with("n / n"), ER_DivideByZero},
    });
    ScriptRunner r;
    ASSERT_TRUE(r.Load(with("n / n"))) << r.messages;
    ScriptRun run = r.Run("T", "$int@T::Run()");
    EXPECT_EQ(run.result, ER_DivideByZero);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "function $int@T::F(int), line 1"), 150);
}

// Code that did not pass the verifier dispatches on opcodes alone: a jump that lands on an
// operand byte reading as a fused form is an illegal instruction, not that form. F's code is
// replaced by such code, which returns 0 for 0 and jumps into the operand of a push otherwise;
// Run calls it through one call site for 0, then 1. The site must not keep F, which would run
// it as verified code.
TEST(CompiledPrograms, ACallSiteRunsCodeThatWasNotVerifiedOnItsOpcodes) {
    using namespace GSBytecode;
    // The byte `load 1; retv` dispatches on in verified code.
    ScriptRunner probe;
    ASSERT_TRUE(probe.Load("class T { int Run() { int a = 4; return a; } };")) << probe.messages;
    ASSERT_EQ(probe.Run("T", "$int@T::Run()").word, 4u);
    const GSFunction* shown = probe.library->classes[0]->functions[0].get();
    const uint8_t shape[] = {kLoadLocal, 1, 0, kReturnValue};
    const uint8_t* at =
        std::search(shown->code, shown->code + shown->codeSize, std::begin(shape), std::end(shape));
    ASSERT_NE(at, shown->code + shown->codeSize);
    const uint8_t fused = shown->dispatch[static_cast<size_t>(at - shown->code)];
    ASSERT_TRUE(fused >= kOpcodeCount && fused != 255) << int(fused);

    ScriptRunner r;
    ASSERT_TRUE(
        r.Load("class T { int F(int n) { return n; } int Run() { int i, s = 0; "
               "for (i = 0; i < 2; i++) s = s + F(i); return s; } };"))
        << r.messages;
    GSFunction* f = r.library->FindClass("T")->FindFunction(Kiv::PString("$int@T::F(int)"));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->dispatch.empty());
    // load 1; jnz 14; push 0; retv; 14: jmp 20; push <fused>; retv
    const uint8_t code[] = {kLoadLocal,
                            1,
                            0,
                            kJumpIfNotZero,
                            14,
                            0,
                            0,
                            0,
                            kPushConstant,
                            0,
                            0,
                            0,
                            0,
                            kReturnValue,
                            kJump,
                            20,
                            0,
                            0,
                            0,
                            kPushConstant,
                            fused,
                            0,
                            0,
                            0,
                            kReturnValue};
    static_assert(sizeof code == 25);
    f->code = code;
    f->codeSize = sizeof code;
    f->verified = false;
    static std::string failing;
    failing.clear();
    SetScriptErrorHook([](const char*, GSStack& stack, GSObjectReference*) {
        const GSFunction* g = stack.frame != nullptr ? stack.FrameFunction(stack.frame) : nullptr;
        failing = g != nullptr ? g->name.c_str() : "";
    });
    ScriptRun run = r.Run("T", "$int@T::Run()");
    SetScriptErrorHook(nullptr);
    EXPECT_EQ(run.result, ER_IllegalInstruction) << run.word;
    EXPECT_EQ(failing, "$int@T::F(int)");
}

TEST(CompiledPrograms, AFailureNamesItsLineAndDumpsTheStack) {
    ScriptRunner r;
    ASSERT_TRUE(
        r.Load("class T {\n int F(int a) {\n  int z = 0;\n  return a / z;\n }\n"
               " int Run() {\n  return F(1);\n }\n};"))
        << r.messages;
    ScriptRun run = r.Run("T", "$int@T::Run()");
    EXPECT_EQ(run.result, ER_DivideByZero);
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "Thread Exception: ER_DivideByZero, line 4, file t.gs", "Stack Dump...",
                           "function $int@T::F(int), line -1", "function $int@T::Run(), line 7"}));
}

// A native's error and the run's failure line name one file: the name the library keeps
// (lower-cased as the compiler stored it), not the path it was loaded from on this machine.
TEST(CompiledPrograms, ANativesErrorAndTheFailureLineNameTheSameFile) {
    ASSERT_TRUE(BindTestNatives());
    ScriptRunner r;
    ASSERT_TRUE(r.Load({{"Errors.gs",
                         "class TN { public native void Fail(); };\n"
                         "class T {\n int Run() {\n  TN n = new TN();\n"
                         "  n.Fail();\n  return 1;\n }\n};"}},
                       "Errors.gs"))
        << r.messages;
    EXPECT_EQ(fs::path(r.library->path).filename(), "errors.gsl");
    ScriptRun run = r.Run("T", "$int@T::Run()");
    EXPECT_EQ(run.result, ER_Exception);
    ASSERT_GE(run.log.size(), 2u);
    EXPECT_EQ(run.log[0], "the test native failed (file errors.gs)");
    EXPECT_EQ(run.log[1], "Thread Exception: ER_Exception, line 5, file errors.gs");
}

}  // namespace
}  // namespace GSRuntime
