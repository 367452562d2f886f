// Golden tests of the code generator: small sources and the code they must become. Every image
// compiled here also passes the reader and the verifier (compiler_test_images.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/compiler/compiler_test_images.h"

namespace GSCompiler {
namespace {

using test::CompileSources;
using test::CompileText;

// One golden case: a label printed when the case fails, a source compiled on its own, the
// signature of the function to list, and the exact listing that test::Compiled::Code must return
// for it.
struct Golden {
    const char* what;
    const char* source;
    // Signatures have the form the cases use: the return type after '$', then '@', the class and
    // function name, and the parameter types; "::A()" names the initialiser of class A, with no
    // return type.
    const char* signature;
    // Each listing line is a four-digit hex offset, two spaces, the instruction and its operands.
    // Offsets advance by instruction length, so the listing also fixes encodings: a load takes 3
    // bytes (0000 to 0003), a push 5 (0003 to 0008), and iadd 1 (0006 to 0007).
    const char* code;
};

// Jump targets are absolute offsets within the function. In the `and` case, jzk 000d skips to retv
// with x's bool still on the stack, while the other path pops it and loads y, so one value is left
// either way. In the switch case, the values are listed ascending (1 before 3) whatever the source
// order, with default last.
const Golden kGolden[] = {
    {"integer arithmetic and return", "class A { int F(int a, int b) { return a + b; } };",
     "$int@A::F(int,int)",
     "0000  load 1\n"
     "0003  load 2\n"
     "0006  iadd\n"
     "0007  retv\n"},
    {"a void function ends with a return", "class A { void G() { } };", "$void@A::G()",
     "0000  ret\n"},
    {"and keeps one value on both paths; a number is made a bool",
     "class A { bool H(int x, bool y) { return x and y; } };", "$bool@A::H(int,bool)",
     "0000  load 1\n"
     "0003  isnotzero\n"
     "0004  jzk 000d\n"
     "0009  pop\n"
     "000a  load 2\n"
     "000d  retv\n"},
    {"postfix increment of an object's member yields the old value",
     "class B { public int n; }; class C { int G(B b) { return b.n++; } };", "$int@C::G(B)",
     "0000  loadr 1\n"
     "0003  dupr\n"
     "0004  mload 2\n"
     "0007  storek 2\n"
     "000a  iinc\n"
     "000b  mstore 2\n"
     "000e  load 2\n"
     "0011  retv\n"},
    // A postfix step whose value is not used still yields its old value, which the statement
    // then drops; only the prefix forms store without keeping a value.
    {"discarded postfix steps of a local copy the old value and pop it",
     "class A { void F(int i) { i++; i--; } };", "$void@A::F(int)",
     "0000  load 1\n"
     "0003  dup\n"
     "0004  iinc\n"
     "0005  store 1\n"
     "0008  pop\n"
     "0009  load 1\n"
     "000c  dup\n"
     "000d  idec\n"
     "000e  store 1\n"
     "0011  pop\n"
     "0012  ret\n"},
    {"a discarded postfix step of a float local", "class A { void F(float f) { f++; } };",
     "$void@A::F(float)",
     "0000  load 1\n"
     "0003  dup\n"
     "0004  finc\n"
     "0005  store 1\n"
     "0008  pop\n"
     "0009  ret\n"},
    {"a for step i++ ends the body before the jump back",
     "class A { int F() { int i, s = 0; for (i = 0; i < 2; i++) s = s + i; return s; } };",
     "$int@A::F()",
     "0000  push 0\n"
     "0005  store 2\n"
     "0008  push 0\n"
     "000d  store 1\n"
     "0010  load 1\n"
     "0013  push 2\n"
     "0018  icmp\n"
     "0019  lt\n"
     "001a  jz 0037\n"
     "001f  load 2\n"
     "0022  load 1\n"
     "0025  iadd\n"
     "0026  store 2\n"
     "0029  load 1\n"
     "002c  dup\n"
     "002d  iinc\n"
     "002e  store 1\n"
     "0031  pop\n"
     "0032  jmp 0010\n"
     "0037  load 2\n"
     "003a  retv\n"},
    {"a discarded postfix step of a member of the running object",
     "class A { int n; void F() { n--; } };", "$void@A::F()",
     "0000  tload 2\n"
     "0003  dup\n"
     "0004  idec\n"
     "0005  tstore 2\n"
     "0008  pop\n"
     "0009  ret\n"},
    {"a discarded postfix step of an object's member keeps the old value in a temporary",
     "class B { public int n; }; class C { void G(B b) { b.n++; } };", "$void@C::G(B)",
     "0000  loadr 1\n"
     "0003  dupr\n"
     "0004  mload 2\n"
     "0007  storek 2\n"
     "000a  iinc\n"
     "000b  mstore 2\n"
     "000e  load 2\n"
     "0011  pop\n"
     "0012  ret\n"},
    {"a discarded postfix step of an array element keeps the old value in a temporary",
     "class A { void E(int[] a) { a[0]--; } };", "$void@A::E(int[])",
     "0000  loadr 1\n"
     "0003  push 0\n"
     "0008  dup2\n"
     "0009  aload\n"
     "000a  storek 2\n"
     "000d  idec\n"
     "000e  astore\n"
     "000f  load 2\n"
     "0012  pop\n"
     "0013  ret\n"},
    {"a discarded prefix step stores without keeping a value",
     "class A { void F(int i) { ++i; --i; } };", "$void@A::F(int)",
     "0000  load 1\n"
     "0003  iinc\n"
     "0004  store 1\n"
     "0007  load 1\n"
     "000a  idec\n"
     "000b  store 1\n"
     "000e  ret\n"},
    {"switch table in ascending order with the default apart",
     "class A { int S(int v) { switch (v) { case 3: return 1; case 1: return 2; default: "
     "return 0; } return 9; } };",
     "$int@A::S(int)",
     "0000  load 1\n"
     "0003  switch 1->0020 3->001a default->0026\n"
     "001a  push 1\n"
     "001f  retv\n"
     "0020  push 2\n"
     "0025  retv\n"
     "0026  push 0\n"
     "002b  retv\n"
     "002c  push 9\n"
     "0031  retv\n"},
    {"wait handlers find the message on the stack",
     "game class G { thread void T() { object m; wait() { on \"a\", \"b\": ; on \"c\", \"d\", m: ; "
     "} } };",
     "$void@G::T()",
     "0000  wait (0, 1 \"a\" \"b\")->0013 (2, 3 \"c\" \"d\")->0019\n"
     "0013  popr\n"
     "0014  jmp 001c\n"
     "0019  storer 1\n"
     "001c  ret\n"},
    {"a call of a method of the running object",
     "class K { int Twice(int x) { return x * 2; } int U() { return Twice(3) + 1; } };",
     "$int@K::U()",
     "0000  loadr 0\n"
     "0003  push 3\n"
     "0008  call -1, 0\n"
     "000d  push 1\n"
     "0012  iadd\n"
     "0013  retv\n"},
    {"a number joined to a string is made text first",
     "class A { string S(int n) { return \"n=\" + n; } };", "$string@A::S(int)",
     "0000  ldstr 0 \"n=\"\n"
     "0003  load 1\n"
     "0006  itos\n"
     "0007  scat\n"
     "0008  retr\n"},
    {"a string compared with a number compares with its text",
     "class A { bool Q(string s) { return s == 5; } };", "$bool@A::Q(string)",
     "0000  loadr 1\n"
     "0003  push 5\n"
     "0008  itos\n"
     "0009  scmp\n"
     "000a  iszero\n"
     "000b  retv\n"},
    {"an int compared with a float is made a float",
     "class A { bool L(float f, int i) { return f < i; } };", "$bool@A::L(float,int)",
     "0000  load 1\n"
     "0003  load 2\n"
     "0006  itof\n"
     "0007  fcmp\n"
     "0008  lt\n"
     "0009  retv\n"},
    {"a float stored into an int array element is converted",
     "class A { void E(int[] a, float f) { a[1] = f; } };", "$void@A::E(int[],float)",
     "0000  loadr 1\n"
     "0003  push 1\n"
     "0008  load 2\n"
     "000b  ftoi\n"
     "000c  astore\n"
     "000d  ret\n"},
    {"postfix increment of a string's character", "class A { int P(string s) { return s[0]++; } };",
     "$int@A::P(string)",
     "0000  loadr 1\n"
     "0003  push 0\n"
     "0008  dup2\n"
     "0009  sload\n"
     "000a  storek 2\n"
     "000d  iinc\n"
     "000e  sstore\n"
     "000f  load 2\n"
     "0012  retv\n"},
    {"a string variable is copied when it is assigned",
     "class A { string C(string s) { string t = s; return t; } };", "$string@A::C(string)",
     "0000  loadr 1\n"
     "0003  scopy\n"
     "0004  storer 2\n"
     "0007  loadr 2\n"
     "000a  retr\n"},
    {"inherited calls the overridden function by its row",
     "class Base { int F() { return 1; } }; class D isclass Base { int F() { return inherited() "
     "+ 1; } };",
     "$int@D::F()",
     "0000  loadr 0\n"
     "0003  callinh 0, 0 <$int@Base::F()>\n"
     "0008  push 1\n"
     "000d  iadd\n"
     "000e  retv\n"},
    {"goto back to a label",
     "class A { void Gt(int x) { again: x = x - 1; if (x > 0) goto again; } };", "$void@A::Gt(int)",
     "0000  load 1\n"
     "0003  push 1\n"
     "0008  isub\n"
     "0009  store 1\n"
     "000c  load 1\n"
     "000f  push 0\n"
     "0014  icmp\n"
     "0015  gt\n"
     "0016  jz 0020\n"
     "001b  jmp 0000\n"
     "0020  ret\n"},
    {"member initialisers run in the class's initialiser",
     "class A { int n = 4; string s = \"x\"; };", "::A()",
     "0000  push 4\n"
     "0005  tstore 2\n"
     "0008  ldstr 0 \"x\"\n"
     "000b  tstorer 3\n"
     "000e  ret\n"},
};

// Listings are compared only when the compile returns 0, so a source that fails to compile reports
// its messages once instead of also showing an empty listing. The `continue` lets later cases
// still run.
TEST(CodeGenerator, GoldenCode) {
    for (const Golden& g : kGolden) {
        test::Compiled c = CompileText(g.source);
        EXPECT_EQ(c.result, 0) << g.what << "\n" << c.Messages();
        if (c.result != 0) continue;
        EXPECT_EQ(c.Code(g.signature), g.code) << g.what;
    }
}

// The bytes of a postfix step of a local whose value is dropped, written out by number rather
// than through the opcode table's names, so that a table and a generator that drift together
// still fail: the local's value (31 and its slot), 39 (dup), the step (6 and 7 integer, 25 and
// 26 float), the popping store (33 and the slot), then the statement's 37 (pop).
TEST(CodeGenerator, ADroppedPostfixStepOfALocalIsDupStepStorePop) {
    // A source, the function to take from its image, and that function's raw code bytes.
    struct Case {
        const char* source;
        const char* signature;
        std::vector<uint8_t> code;
    };
    // In the for case, the jump targets 0x37 and 0x10 are the same offsets as in the golden
    // listing of the same source, so this test and the listing test check one layout.
    const Case cases[] = {
        {"class A { void F(int i) { i++; } };",
         "$void@A::F(int)",
         {31, 1, 0, 39, 6, 33, 1, 0, 37, 109}},
        {"class A { void F(int i) { i--; } };",
         "$void@A::F(int)",
         {31, 1, 0, 39, 7, 33, 1, 0, 37, 109}},
        {"class A { void F(float f) { f++; f--; } };",
         "$void@A::F(float)",
         {31, 1, 0, 39, 25, 33, 1, 0, 37, 31, 1, 0, 39, 26, 33, 1, 0, 37, 109}},
        // A for step: the body (s = s + i), the step, then 43 back to the test at offset 0x10.
        {"class A { int F() { int i, s = 0; for (i = 0; i < 2; i++) s = s + i; return s; } };",
         "$int@A::F()",
         {30, 0,    0, 0,  0, 33, 2, 0,           // s = 0
          30, 0,    0, 0,  0, 33, 1, 0,           // i = 0
          31, 1,    0, 30, 2, 0,  0, 0,  9,  52,  // i < 2
          44, 0x37, 0, 0,  0,                     // to the end
          31, 2,    0, 31, 1, 0,  0, 33, 2,  0,   // s = s + i
          31, 1,    0, 39, 6, 33, 1, 0,  37,      // i++
          43, 0x10, 0, 0,  0,                     // back to the test
          31, 2,    0, 110}},                     // return s
    };
    // ASSERT stops the test at the first case that fails to compile or lacks the function, because
    // `f` is dereferenced below.
    for (const Case& c : cases) {
        test::Compiled compiled = CompileText(c.source);
        ASSERT_EQ(compiled.result, 0) << c.source << "\n" << compiled.Messages();
        const GSBytecode::GslFunction* f = compiled.Function(c.signature);
        ASSERT_NE(f, nullptr) << c.source;
        // Copying the code into a vector lets gtest print both byte lists, and the readable
        // listing is added to the failure message to show where they differ.
        EXPECT_EQ(std::vector<uint8_t>(f->code.begin(), f->code.end()), c.code)
            << c.source << "\n"
            << compiled.Code(c.signature);
    }
}

// Each broken source must return 1 and log exactly its message, followed by the line Compile adds
// when Generate returns false. These errors are therefore found during code generation, after
// analysis has passed without error.
TEST(CodeGenerator, FailuresAreReportedByTheirMessages) {
    struct Case {
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"class A { int F(); };", "Function A::F() not implemented\n"},
        {"class A { native int F() { return 1; } };",
         "Native function A::F() has been implemented\n"},
        {"class A { int S(int v) { switch (v) { case 1: return 1; case 2: return 2;\n case 1: "
         "return 3; default: return 0; } return 0; } };",
         "case has duplicate value, line 1\n"},
        {"class A { void F() { goto nowhere; } };", "no matching label, line 1\n"},
    };
    for (const Case& c : cases) {
        test::Compiled r = CompileText(c.source);
        EXPECT_EQ(r.result, 1) << c.source;
        EXPECT_EQ(r.Messages(), std::string(c.message) + "\nInternal Code Generation Error...\n")
            << c.source;
    }
}

// The second line has the form CompileForCache logs when WriteLibrary fails, not the line Compile
// logs when Generate fails, so this override is refused while the library is written, after
// generation has succeeded.
TEST(CodeGenerator, AnOverrideThatChangesTheReturnTypeIsRefused) {
    test::Compiled r = CompileText(
        "class B { int F() { return 1; } }; class D isclass B { float F() { return 1.0; } };");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.Messages(),
              "Wrong return type on function: D::F()\nInternal Compiler Error on 't.gs'.\n\n");
}

// D's table keeps B's rows in B's order, with D's override in the row B::G held. The table then
// continues with D's own rows: four in all, with D::G appearing twice. Each row's name is found
// through functionTable by the row's function index, then through the image's string table.
TEST(CodeGenerator, MethodTablesPutOverridesOverWhatTheyReplace) {
    test::Compiled c = CompileText(
        "class B { int F() { return 1; } int G() { return 2; } };\n"
        "class D isclass B { int G() { return 3; } void H() { } };");
    ASSERT_EQ(c.result, 0) << c.Messages();
    // classes[1] is taken to be D, the second class declared.
    ASSERT_EQ(c.image.classes.size(), 2u);
    const GSBytecode::GslClass& d = c.image.classes[1];
    std::vector<std::string> table;
    for (const auto& m : d.methods)
        table.emplace_back(c.image.String(c.image.functionTable[m.function].signature));
    EXPECT_EQ(table, (std::vector<std::string>{"$int@B::F()", "$int@D::G()", "$int@D::G()",
                                               "$void@D::H()"}));
    // Each function's slot is its position in its class's table.
    for (const auto& f : d.functions) {
        // A negative methodSlot marks a function with no row in the table; such functions are
        // skipped.
        if (f.methodSlot >= 0) {
            EXPECT_EQ(table[f.methodSlot], c.image.String(f.signature));
        }
    }
}

// Two compiles of one text into separate states must give identical image bytes, so output that
// depended on pointer values, or on state left over from the first compile, would fail here. The
// source mixes inheritance, a wait handler, member, array and size access to reach many generator
// paths.
TEST(CodeGenerator, TheSameSourceGivesTheSameBytes) {
    const char* source =
        "class B { public int n; public string s; };\n"
        "game class G isclass B { thread void T() { wait() { on \"x\", \"y\": n++; } }\n"
        "  int F(B b, int[] a) { a[0] = b.n + a.size(); return a[0]; } };";
    test::Compiled first = CompileText(source);
    test::Compiled second = CompileText(source);
    ASSERT_EQ(first.result, 0) << first.Messages();
    EXPECT_EQ(first.bytes, second.bytes);
}

}  // namespace
}  // namespace GSCompiler
