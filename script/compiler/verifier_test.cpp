// The verifier refuses each kind of broken code. Each case compiles a correct function, breaks
// one byte of its code or frame in the image and expects the verifier's reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/compiler/compiler_test_images.h"

namespace GSCompiler {
namespace {

struct Break {
    const char* what;
    const char* source;
    const char* signature;
    int codeOffset;  // -1: the frame's fourth word (the recorded maximum depth) instead
    uint8_t value;
    const char* reason;
};

const Break kBreaks[] = {
    {"an unknown opcode", "class A { int F(int a, int b) { return a + b; } };",
     "$int@A::F(int,int)", 6, 116, "unknown opcode 116"},
    {"too few words for an operation", "class A { int F(int a, int b) { return a + b; } };",
     "$int@A::F(int,int)", 7, 0, "iadd takes 2 words from a stack of 1"},
    {"a return that leaves a word", "class A { void F(int a, int b) { a = a + b; } };",
     "$void@A::F(int,int)", 7, 109, "returns with 1 words on the stack"},
    // What a call leaves is its callee's signature's: a return must agree with it.
    {"a bare return where a value is returned", "class A { int F() { return 1; } };", "$int@A::F()",
     0, 109, "ret where the signature says a value is returned"},
    {"a value returned where none is", "class A { void F() { } };", "$void@A::F()", 0, 110,
     "retv where the signature says none is"},
    {"a frame slot beyond the frame", "class A { int F(int a, int b) { return a + b; } };",
     "$int@A::F(int,int)", 1, 9, "frame slot 9 beyond the frame of 3"},
    {"code that runs past its end", "class A { void F(int a) { a = a + 1; } };", "$void@A::F(int)",
     12, 10, "runs past the end of the code"},
    {"a recorded maximum below the real one", "class A { int F(int a, int b) { return a + b; } };",
     "$int@A::F(int,int)", -1, 0, "passes the recorded maximum"},
    // The handler drops the message at once and nothing after it goes as deep, and the code
    // after the wait is reached by no path (so the closing tally of depths is not made): only
    // the check of the woken handler's words sees the message word past the maximum.
    {"a woken handler's message past the recorded maximum",
     "class A { void W() { wait() { on \"A\", \"\": return; } } };", "$void@A::W()", -1, 0,
     "a woken handler's depth 1 passes the recorded maximum 0"},
    // A branch and a return are held to the recorded maximum too, though neither leaves more
    // words than it found: only a maximum below 0 (the word lowered past 0 reads 2^32 - 1)
    // can be passed there, at the first instruction. The second instruction is reached by no
    // path, so the closing tally of depths is not made and only that check refuses the code.
    // (A call leaves no more words than it took, its object among them: its check can only
    // be passed where the instruction before it has passed its own.)
    {"a return as the first instruction under a maximum below 0",
     "class A { void F() { return; return; } };", "$void@A::F()", -1, 0,
     "depth 0 passes the recorded maximum -1"},
    {"a branch as the first instruction under a maximum below 0",
     "class A { void L() { again: goto again; } };", "$void@A::L()", -1, 0,
     "depth 0 passes the recorded maximum -1"},
    // Targets of every kind that are no instruction start: a jump, a switch case and a wait
    // handler into an instruction, and a jump past the end of the code.
    {"a jump into an instruction", "class A { void Gt(int x) { again: x = x - 1; goto again; } };",
     "$void@A::Gt(int)", 13, 1, "target 1 is no instruction start"},
    {"a jump past the end", "class A { void Gt(int x) { again: x = x - 1; goto again; } };",
     "$void@A::Gt(int)", 13, 200, "target 200 is no instruction start"},
    {"a switch case into an instruction",
     "class A { int S(int x) { switch (x) { case 1: return 10; default: return 0; } return 5; } "
     "};",
     "$int@A::S(int)", 10, 0x13, "target 19 is no instruction start"},
    {"a wait handler into an instruction",
     "class A { void W() { wait() { on \"A\", \"\": return; } } };", "$void@A::W()", 7, 5,
     "target 5 is no instruction start"},
    {"a string beyond the table", "class A { string S() { return \"s\"; } };", "$string@A::S()", 1,
     200, "string 200 beyond the string table"},
    {"an inherited call beyond the function table",
     "class B { public int F(int x) { return x; } };\n"
     "class C isclass B { public int F(int x) { return inherited(x) + 1; } };",
     "$int@C::F(int)", 9, 7, "function 7 beyond the function table"},
    {"two depths at one place", "class A { int F(bool c) { int r; if (c) r = 1; return r; } };",
     "$int@A::F(bool)", 13, 34, "reached with depths"},
    // Words read as references: a plain word in their place would be followed as a pointer.
    {"a loaded reference made a plain word", "class A { int L(string s) { return s.size(); } };",
     "$int@A::L(string)", 0, 31, "takes a plain word as a reference"},
    {"a reference load from a plain slot", "class A { int F(int a) { return a; } };",
     "$int@A::F(int)", 0, 32, "loadr on plain slot 1"},
    {"a plain store into a reference slot", "class A { void F(string s) { s = \"x\"; } };",
     "$void@A::F(string)", 3, 33, "a plain store into reference slot 1"},
    {"a call on a plain word",
     "class A { int G() { return 1; } int F(int a) { return G() + a; } };", "$int@A::F(int)", 0, 31,
     "call on a word that is no reference"},
    {"a plain word for a reference parameter",
     "class A { int G(string s) { return 1; } int F(string s) { return G(s); } };",
     "$int@A::F(string)", 3, 31, "argument 1 of call is no reference"},
    {"a reference and a plain word at one place",
     "class A { bool F(bool a, string s) { return a and s == \"x\"; } };",
     "$bool@A::F(bool,string)", 16, 74, "reached as a reference and as a plain word"},
    {"a plain word returned as a reference", "class A { string S(string s) { return s; } };",
     "$string@A::S(string)", 0, 31, "as a reference"},
};

TEST(Verifier, RefusesBrokenCode) {
    for (const Break& b : kBreaks) {
        test::Compiled c = test::CompileText(b.source);
        ASSERT_EQ(c.result, 0) << b.what << "\n" << c.Messages();
        const GSBytecode::GslFunction* f = c.Function(b.signature);
        ASSERT_NE(f, nullptr) << b.what;
        std::vector<uint8_t> bytes = c.bytes;
        if (b.codeOffset >= 0) {
            bytes[f->codeOffset + b.codeOffset] = b.value;
        } else {
            // The fourth frame word sits 7 words + the reference count + the slots + the code
            // size before the code.
            size_t frame = f->codeOffset - 4 - 4 * f->referenceSlots.size() - 4 - 7 * 4;
            bytes[frame + 3 * 4] -= 1;
        }
        GSBytecode::GslImage image;
        GSBytecode::GslReadError error;
        ASSERT_TRUE(GSBytecode::ReadLibraryImage(bytes, image, error)) << b.what;
        GSBytecode::VerifyError fault;
        EXPECT_FALSE(GSBytecode::VerifyImage(image, fault)) << b.what;
        EXPECT_NE(fault.text.find(b.reason), std::string::npos)
            << b.what << ": " << fault.text << "\n"
            << c.Code(b.signature);
    }
}

// In a function long enough to be decoded two instructions at a time, each fault is told where
// it stands, first or second of a pair, and of two faults the earlier in the code is told.
TEST(Verifier, TellsTheFirstFaultInTheCodeOfALongFunction) {
    const char* source =
        "class A { int G(int x, int y) { return x + y; } string S(int a, int b) { int s = a; "
        "s = s + b; s = s * a; s = s - b; s = s + 1; s = s + 2; string t = \"x\"; t = t + s; "
        "s = G(s, a); return t; } };";
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint8_t>> breaks;  // code offset, new byte
        const char* reason;
    };
    const Case cases[] = {
        {"an unknown opcode first of a pair", {{0x20, 116}}, "unknown opcode 116"},
        {"an unknown opcode second of a pair", {{0x21, 200}}, "unknown opcode 200"},
        {"a frame slot beyond the frame", {{0x14, 9}}, "frame slot 9 beyond the frame of 5"},
        {"a string beyond the table", {{0x3d, 200}}, "string 200 beyond the string table"},
        {"a call position above the top", {{0x57, 1}, {0x58, 0}}, "call position 1 above the top"},
        {"a slot fault before an unknown opcode",
         {{0x21, 116}, {0x14, 9}},
         "frame slot 9 beyond the frame of 5"},
        {"a string fault before an unknown opcode",
         {{0x48, 116}, {0x3d, 200}},
         "string 200 beyond the string table"},
        {"an unknown opcode before a call fault",
         {{0x57, 1}, {0x58, 0}, {0x49, 130}},
         "unknown opcode 130"},
        {"operands past the end", {{0x5e, 30}}, "operands run past the code"},
    };
    test::Compiled c = test::CompileText(source);
    ASSERT_EQ(c.result, 0) << c.Messages();
    const GSBytecode::GslFunction* f = c.Function("$string@A::S(int,int)");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->code.size(), 0x62u) << "the compiler emits other code\n"
                                     << c.Code("$string@A::S(int,int)");
    for (const Case& k : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        for (const auto& [offset, value] : k.breaks)
            bytes[f->codeOffset + offset] = value;
        GSBytecode::GslImage image;
        GSBytecode::GslReadError error;
        ASSERT_TRUE(GSBytecode::ReadLibraryImage(bytes, image, error)) << k.what;
        GSBytecode::VerifyError fault;
        EXPECT_FALSE(GSBytecode::VerifyImage(image, fault)) << k.what;
        EXPECT_NE(fault.text.find(k.reason), std::string::npos) << k.what << ": " << fault.text;
    }
}

}  // namespace
}  // namespace GSCompiler

namespace GSCompiler {
namespace {

// A call through a slot of a class of another library may reach any of the methods the image
// names for that class at or below the slot; where those disagree on a parameter's kind, the
// call's own argument stands. An int argument to the second method is fine although the first
// takes a string there.
TEST(Verifier, TakesAPlainArgumentWhereTheCalleesOfAnExternalSlotDisagree) {
    test::Compiled c = test::CompileSources(
        {{"b.gs", "class B { public native int S(string s); public native int P(int i); };"},
         {"a.gs",
          "include \"b.gs\"\nclass A { int F(B b) { return b.S(\"x\") + b.P(1) + b.P(2); } };"}},
        "a.gs");
    // CompileSources verifies the image it made.
    EXPECT_EQ(c.result, 0) << c.Messages();
}

}  // namespace
}  // namespace GSCompiler
