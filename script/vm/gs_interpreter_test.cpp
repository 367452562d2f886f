// Runs of hand-assembled code: the interpreter's arithmetic, jumps, time-out and failure exits
// on functions built without a compiled library (what the verifier would refuse included).
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "script/bytecode/opcodes.h"
#include "script/vm/gs_context.h"
#include "script/vm/gs_dispatch.h"
#include "script/vm/gs_string_array.h"
#include "script/vm/gs_thread.h"
#include "script/vm/vm_test_support.h"

namespace GSRuntime {
namespace {

using testing::LogCapture;
using testing::MakeClass;
using testing::MakeFunction;

// Little-endian assembly helpers.
struct Code {
    std::vector<uint8_t> bytes;
    Code& Op(uint8_t op) {
        bytes.push_back(op);
        return *this;
    }
    Code& U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Code& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Code& Push(uint32_t v) { return Op(30).U32(v); }
    Code& PushF(float f) { return Push(std::bit_cast<uint32_t>(f)); }
};

struct Outcome {
    int32_t result;
    uint32_t word;
};

// A class "T" whose one method runs `code` with one local and depth `depth`.
class Interpreter : public ::testing::Test {
protected:
    std::unique_ptr<GSClass> cls = MakeClass("T", 2);
    std::unique_ptr<GSFunction> fn;
    std::vector<uint8_t> codeBytes;
    // Where the run compares the top, as the verifier would leave it for code whose depth it
    // could not settle.
    std::vector<GSBytecode::RunChecks::Bound> bounds;

    // `verified` lets the function's first run fuse its dispatch bytes, as the loader's verified
    // code does.
    Outcome Run(const Code& code, uint32_t depth = 4, uint32_t locals = 1, bool verified = false) {
        codeBytes = code.bytes;
        fn = MakeFunction("$int@T::Run()", 1, locals, 0, depth);
        fn->verified = verified;
        fn->runChecks.bounds = bounds;
        fn->owner = cls.get();
        fn->returnType = 1;
        fn->code = codeBytes.data();
        fn->codeSize = static_cast<uint32_t>(codeBytes.size());
        cls->methods = {{fn.get(), 0, 0}};
        cls->wordKinds = {2, 2};
        GSContext context;
        auto* object = new GSObject();
        EXPECT_TRUE(object->Instantiate(cls.get(), &context));
        uint32_t word = 0;
        int32_t rc = RunOnStaticThread(&context.StaticThread(), fn.get(), object->instance, nullptr,
                                       0, &word);
        ReleaseReference(object->instance);
        return {rc, word};
    }
};

TEST_F(Interpreter, IntegerAndFloatWordsFollowTheSoundRules) {
    struct Case {
        const char* what;
        Code code;
        Outcome expect;
    } cases[] = {
        {"add", Code().Push(2).Push(3).Op(0).Op(110), {ER_Done, 5}},
        {"INT_MIN / -1",
         Code().Push(0x80000000u).Push(UINT32_MAX).Op(3).Op(110),
         {ER_Done, 0x80000000u}},
        {"INT_MIN % -1", Code().Push(0x80000000u).Push(UINT32_MAX).Op(4).Op(110), {ER_Done, 0}},
        {"divide by 0", Code().Push(1).Push(0).Op(3).Op(110), {ER_DivideByZero, 0}},
        {"compare overflows no more",
         Code().Push(0x80000000u).Push(1).Op(9).Op(110),
         {ER_Done, UINT32_MAX}},
        {"shift by 33", Code().Push(1).Push(33).Op(17).Op(110), {ER_Done, 2}},
        {"-0.0 divides",
         Code().PushF(1.0f).Push(0x80000000u).Op(22).Op(110),
         {ER_Done, std::bit_cast<uint32_t>(-std::numeric_limits<float>::infinity())}},
        {"+0.0 does not", Code().PushF(1.0f).PushF(0.0f).Op(22).Op(110), {ER_DivideByZero, 0}},
        {"float remainder by +0.0",
         Code().PushF(1.0f).PushF(0.0f).Op(23).Op(110),
         {ER_DivideByZero, 0}},
        {"locals",
         Code().Push(7).Op(33).U16(1).Op(31).U16(1).Op(31).U16(1).Op(0).Op(110),
         {ER_Done, 14}},
        {"not equal", Code().Push(4).Op(115).Op(110), {ER_Done, 1}},
        {"opcode 116", Code().Op(116), {ER_IllegalInstruction, 0}},
        {"opcode 255", Code().Push(1).Op(255), {ER_IllegalInstruction, 0}},
    };
    for (Case& c : cases) {
        Outcome o = Run(c.code);
        EXPECT_EQ(o.result, c.expect.result) << c.what;
        if (o.result == ER_Done) {
            EXPECT_EQ(o.word, c.expect.word) << c.what;
        }
    }
}

TEST_F(Interpreter, SwitchJumpsToTheCaseOrTheDefault) {
    // switch (x) { case -3: return 30; case 5: return 50; default: return 99; }
    auto program = [](uint32_t x) {
        Code c;
        c.Push(x).Op(113).U16(2).U32(static_cast<uint32_t>(-3)).U32(5);
        size_t targets = c.bytes.size();
        c.U32(0).U32(0).U32(0);
        auto put = [&](size_t at, uint32_t v) { std::memcpy(&c.bytes[at], &v, 4); };
        put(targets, static_cast<uint32_t>(c.bytes.size()));
        c.Push(30).Op(110);
        put(targets + 4, static_cast<uint32_t>(c.bytes.size()));
        c.Push(50).Op(110);
        put(targets + 8, static_cast<uint32_t>(c.bytes.size()));
        c.Push(99).Op(110);
        return c;
    };
    EXPECT_EQ(Run(program(static_cast<uint32_t>(-3))).word, 30u);
    EXPECT_EQ(Run(program(5)).word, 50u);
    EXPECT_EQ(Run(program(4)).word, 99u);
}

// The sign jumps and the swap, which only hand-made code holds: each program pushes `a`, jumps
// to "return 1" when the test passes and falls through to "return 0" otherwise.
TEST_F(Interpreter, SignJumpsAndSwap) {
    auto program = [](uint8_t op, int32_t a) {
        return Code().Push(static_cast<uint32_t>(a)).Op(op).U32(16).Push(0).Op(110).Push(1).Op(110);
    };
    const struct {
        uint8_t op;
        int32_t a;
        uint32_t taken;
    } cases[] = {
        {45, 1, 1}, {45, 0, 0}, {48, -1, 1}, {48, 0, 0}, {49, 0, 1},
        {49, 1, 0}, {50, 1, 1}, {50, 0, 0},  {51, 0, 1}, {51, -1, 0},
    };
    for (const auto& c : cases) {
        Outcome o = Run(program(c.op, c.a));
        EXPECT_EQ(o.result, ER_Done) << int{c.op} << " " << c.a;
        EXPECT_EQ(o.word, c.taken) << int{c.op} << " " << c.a;
    }
    EXPECT_EQ(Run(Code().Push(1).Push(3).Op(42).Op(1).Op(110)).word, 2u);  // 3 - 1
}

// A loop that jumps backwards for ever ends after 16,777,216 code bytes of the run, with the
// failure line, the stack dump and the error hook.
TEST_F(Interpreter, AnEndlessLoopTimesOut) {
    LogCapture log;
    static int hookCalls = 0;
    SetScriptErrorHook([](const char*, GSStack&, GSObjectReference*) { ++hookCalls; });
    Outcome o = Run(Code().Op(43).U32(0));
    SetScriptErrorHook(nullptr);
    EXPECT_EQ(o.result, ER_Timeout);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Thread Exception: ER_Timeout, line -1, file ",
                                        "Stack Dump...", "function $int@T::Run(), line -1"}));
    EXPECT_GE(ThisRunState().totalBytes, uint64_t{0x1000000});
}

// The budget is 16,777,216 code bytes, counted at taken jumps up to the jump's opcode: a loop
// whose last jump brings the count to exactly the budget finishes, one more turn exceeds it.
// The loop below counts 16 bytes at its first taken jump (from the start) and 8 at each later
// one (load, decrement, store, the jump's opcode).
TEST_F(Interpreter, TheTimeOutFallsOnTheByteOfItsBudget) {
    auto loop = [](uint32_t turns) {
        return Code()
            .Push(turns)
            .Op(33)
            .U16(1)  // local 1 := turns
            .Op(31)
            .U16(1)  // 8: the loop
            .Op(7)
            .Op(34)
            .U16(1)
            .Op(45)
            .U32(8)  // back while the decremented count is not 0
            .Op(31)
            .U16(1)
            .Op(110);
    };
    // Turns - 1 jumps are taken; the last brings the count to 16 + 8 * (turns - 2).
    const uint32_t lastWithin = 2 + (uint32_t{0x1000000} - 16) / 8;
    ASSERT_EQ(16 + 8 * uint64_t{lastWithin - 2}, uint64_t{0x1000000});
    LogCapture log;
    Outcome within = Run(loop(lastWithin));
    EXPECT_EQ(within.result, ER_Done);
    EXPECT_EQ(within.word, 0u);
    EXPECT_EQ(Run(loop(lastWithin + 1)).result, ER_Timeout);
}

// A local stepped by one runs as one fused form only when the store names the local loaded; a
// step stored into another local must leave the loaded one as it was, fused or not.
TEST_F(Interpreter, AStepFusesOnlyWhenItStoresIntoTheLocalItLoaded) {
    struct Case {
        const char* what;
        std::vector<uint8_t> step;  // from local 1
        uint32_t word;              // local 1 * 100 + local 2, from 5 and 7
    };
    const Case cases[] = {
        {"load, iinc, store into itself", {31, 1, 0, 6, 33, 1, 0}, 607},
        {"load, iinc, store into another", {31, 1, 0, 6, 33, 2, 0}, 506},
        {"load, dup, iinc, store into itself, pop", {31, 1, 0, 39, 6, 33, 1, 0, 37}, 607},
        {"load, dup, idec, store into itself, pop", {31, 1, 0, 39, 7, 33, 1, 0, 37}, 407},
        {"load, dup, iinc, store into another, pop", {31, 1, 0, 39, 6, 33, 2, 0, 37}, 506},
    };
    for (const Case& c : cases) {
        Code code;
        code.Push(5).Op(33).U16(1).Push(7).Op(33).U16(2);
        code.bytes.insert(code.bytes.end(), c.step.begin(), c.step.end());
        code.Op(31).U16(1).Push(100).Op(2).Op(31).U16(2).Op(0).Op(110);
        for (bool verified : {false, true}) {
            Outcome o = Run(code, 4, 2, verified);
            EXPECT_EQ(o.result, ER_Done) << c.what << (verified ? ", fused" : "");
            EXPECT_EQ(o.word, c.word) << c.what << (verified ? ", fused" : "");
        }
    }
}

// The fused forms on an array a local holds check what the array instructions check: the
// array's kind (which only a tampered library can get wrong), and what the local holds now, after
// the array it held before went and another value took its block.
TEST_F(Interpreter, FusedArrayFormsCheckTheArrayTheLocalHoldsNow) {
    // local 1 := new int[4]; local 2 := 1
    const Code made = Code().Push(4).Op(56).Op(35).U16(1).Push(1).Op(33).U16(2);
    auto storeNine = [](Code c) { return c.Op(32).U16(1).Op(31).U16(2).Push(9).Op(61); };
    struct Case {
        const char* what;
        Code code;
        int32_t result;
        uint32_t word;
    };
    const Case cases[] = {
        {"an element stored and read", storeNine(made).Op(32).U16(1).Op(31).U16(2).Op(60).Op(110),
         ER_Done, 9},
        {"words read as references", Code(made).Op(32).U16(1).Op(31).U16(2).Op(63).Op(110),
         ER_ArrayOutOfBounds, 0},
        // The array goes (null stored over it) and a string takes its block.
        {"a string where the array was",
         storeNine(storeNine(made).Op(10).Op(35).U16(1).Op(72).Op(35).U16(1)).Op(10).Op(110),
         ER_NullArrayReference, 0},
        {"an array of references where the array was",
         storeNine(storeNine(made).Op(10).Op(35).U16(1).Push(4).Op(57).Op(35).U16(1))
             .Op(10)
             .Op(110),
         ER_ArrayOutOfBounds, 0},
    };
    LogCapture log;
    for (const Case& c : cases)
        for (bool verified : {false, true}) {
            Outcome o = Run(c.code, 6, 2, verified);
            EXPECT_EQ(o.result, c.result) << c.what << (verified ? ", fused" : "");
            EXPECT_EQ(o.word, c.word) << c.what << (verified ? ", fused" : "");
        }
}

// A loop's step and way back runs the test at the loop's head with it, but not where the top is
// compared at the head: there the way back goes through the comparison. The loop below leaves a
// word on the stack each turn, so the second arrival at its head fails; passed by, the loop
// would end with three words too many and fail at the return instead.
TEST_F(Interpreter, ALoopsWayBackGoesThroughTheComparisonAtItsHead) {
    using namespace GSBytecode;
    const Code loop = Code()
                          .Push(0)
                          .Op(kStoreLocal)
                          .U16(1)
                          .Op(kLoadLocal)  // 8: the head, i < 3
                          .U16(1)
                          .Push(3)
                          .Op(kIntCompare)
                          .Op(kTestBelow)
                          .Op(kJumpIfZero)
                          .U32(42)
                          .Push(7)  // the word left each turn
                          .Op(kLoadLocal)
                          .U16(1)
                          .Op(kDup)
                          .Op(kIntIncrement)
                          .Op(kStoreLocal)
                          .U16(1)
                          .Op(kPop)
                          .Op(kJump)
                          .U32(8)
                          .Op(kLoadLocal)  // 42
                          .U16(1)
                          .Op(kReturnValue);
    ASSERT_EQ(loop.bytes.size(), 46u);
    EXPECT_EQ(Run(loop, 6, 1, true).result, ER_StackReturnError);
    bounds = {{8, 0, 0}};
    LogCapture log;
    EXPECT_EQ(Run(loop, 6, 1, true).result, ER_IllegalInstruction);
}

TEST_F(Interpreter, EndlessRecursionOverflowsTheStackAndUnwinds) {
    LogCapture log;
    // this.Run() for ever: push `this`, call slot 0.
    Outcome o = Run(Code().Op(32).U16(0).Op(94).U16(0).U16(0).Op(110), 2, 0);
    EXPECT_EQ(o.result, ER_StackOverflow);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], "GSStack overflow...");
}

// `this` is checked once per frame and then trusted while the frame holds it; code that stores
// to local 0 makes the next read check the new word. Each program reads a member of `this`,
// stores null to local 0 and reads it again or calls on it.
TEST_F(Interpreter, StoringToThisIsSeenByTheNextRead) {
    // Read member 0 of `this`, drop it, push null.
    const Code readThenNull = Code().Op(103).U16(0).Op(37).Op(10);
    EXPECT_EQ(Run(Code(readThenNull).Op(35).U16(0).Op(103).U16(0).Op(110)).result,
              ER_IllegalInstruction);
    // The same through the keeping store.
    EXPECT_EQ(Run(Code(readThenNull).Op(36).U16(0).Op(38).Op(103).U16(0).Op(110)).result,
              ER_IllegalInstruction);
    // A call on the stored word.
    EXPECT_EQ(
        Run(Code(readThenNull).Op(35).U16(0).Op(32).U16(0).Op(94).U16(0).U16(0).Op(110)).result,
        ER_NullReference);
    // A call on another word than `this` checks that word.
    EXPECT_EQ(Run(Code(readThenNull).Op(94).U16(0).U16(0).Op(110)).result, ER_NullReference);
}

TEST_F(Interpreter, ArraysCheckTheirBoundsAndKinds) {
    EXPECT_EQ(Run(Code().Push(3).Op(56).Op(58).Op(110)).word, 3u);
    EXPECT_EQ(Run(Code().Push(3).Op(56).Push(5).Op(60).Op(110)).result, ER_ArrayOutOfBounds);
    EXPECT_EQ(Run(Code().Push(3).Op(56).Push(0).Op(63).Op(110)).result, ER_ArrayOutOfBounds);
    EXPECT_EQ(Run(Code().Push(0x7FFFFFFF).Op(57).Op(58).Op(110)).result, ER_ArrayOutOfBounds);
    EXPECT_EQ(Run(Code().Op(10).Op(58).Op(110)).result, ER_NullArrayReference);
    EXPECT_EQ(Run(Code().Push(42).Op(74).Op(78).Op(110)).word, 2u);  // "42"
    EXPECT_EQ(Run(Code().Op(10).Op(78).Op(110)).result, ER_NullStringReference);
}

// A run needs a frame and a `this`: without either it ends through the failure exit.
TEST(ThreadRuns, AThreadWithoutAFrameOrThisFails) {
    auto fn = MakeFunction("$void@T::Run()", 1, 0, 0, 2);
    const uint8_t code[] = {109};
    fn->code = code;
    fn->codeSize = 1;
    for (bool withFrame : {false, true}) {
        SCOPED_TRACE(withFrame);
        LogCapture log;
        GSThread thread(nullptr, 0);
        if (withFrame) {
            thread.stack.Push(0);  // a null `this`
            ASSERT_TRUE(thread.stack.PushFrame(fn.get(), 0));
        }
        EXPECT_EQ(GSThread::Execute(&thread, 0.0f), withFrame ? ER_NullReference : ER_NoStackFrame);
        EXPECT_EQ(thread.state, GSThread::kFinished);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines()[0], std::string("Thread Exception: ") +
                                      (withFrame ? "ER_NullReference" : "ER_NoStackFrame") +
                                      ", line -1, file ");
        EXPECT_TRUE(thread.stack.Empty());
    }
}

// Native code may push a frame and, above it, another before running: the upper frame's return
// lands in one that never ran, whose dispatch bytes are made then.
TEST(ThreadRuns, AReturnIntoAFrameThatNeverRanRunsIt) {
    std::unique_ptr<GSClass> cls = MakeClass("T", 2);
    const uint8_t pushSevenAndReturnIt[] = {30, 7, 0, 0, 0, 110};  // push 7; return it
    const uint8_t justReturn[] = {109};
    auto outer = MakeFunction("$int@T::Outer()", 1, 0, 0, 4);
    outer->returnType = 1;
    outer->code = pushSevenAndReturnIt;
    outer->codeSize = sizeof pushSevenAndReturnIt;
    auto inner = MakeFunction("$void@T::Inner()", 1, 0, 0, 2);
    inner->code = justReturn;
    inner->codeSize = sizeof justReturn;
    for (GSFunction* f : {outer.get(), inner.get()})
        f->owner = cls.get();
    cls->methods = {{outer.get(), 0, 0}, {inner.get(), 0, 0}};
    cls->wordKinds = {2, 2};
    GSContext context;
    auto* object = new GSObject();
    ASSERT_TRUE(object->Instantiate(cls.get(), &context));
    const Ref self = object->instance;
    GSThread& thread = context.StaticThread();
    const GSStack::State saved = thread.stack.Save();
    thread.stack.Push(0);  // the outer result word
    uint32_t* resultWord = nullptr;
    for (GSFunction* f : {outer.get(), inner.get()}) {
        AddReference(self);
        thread.stack.Push(self);
        if (resultWord == nullptr) resultWord = thread.stack.top - 1;
        ASSERT_TRUE(thread.stack.PushFrame(f, 0));
    }
    ASSERT_TRUE(outer->dispatch.empty());
    thread.state = GSThread::kRunning;
    thread.resumeOffset = 0;
    EXPECT_EQ(GSThread::Execute(&thread, 0.0f), ER_Done);
    EXPECT_EQ(resultWord[1], 7u);
    thread.stack.Restore(saved);
    ReleaseReference(self);
}

// The byte a verified function's `load 1; retv` dispatches on: a fused form, which code that did
// not pass the verifier must never run.
uint8_t FusedLoadReturnByte() {
    const uint8_t code[] = {GSBytecode::kLoadLocal, 1, 0, GSBytecode::kReturnValue};
    auto f = MakeFunction("$int@T::Probe(int)", 2, 0, 0, 1);
    f->code = code;
    f->codeSize = sizeof code;
    PredecodeFunction(*f, true);
    return f->dispatch[0];
}

// Verified code runs its fused forms; other code dispatches on opcodes alone, so a jump of it
// that lands on an operand byte reading as a fused form is an illegal instruction. A call or a
// return from one kind of code into the other runs the frame it enters the way of that frame's
// code. Outer() calls Inner(5) and adds 2 to what it returns; a trap is a jump into the operand
// of a push whose low byte is the fused `load 1; retv`, run as that form it would return `this`.
TEST(ThreadRuns, CallsAndReturnsBetweenVerifiedAndOtherCodeRunEachFrameItsWay) {
    using namespace GSBytecode;
    const uint8_t fused = FusedLoadReturnByte();
    ASSERT_GE(fused, kOpcodeCount);
    ASSERT_NE(fused, 255);
    // loadr 0; push 5; call -1, 1; then push 2; iadd; retv or the trap
    const std::vector<uint8_t> call = {kLoadLocalRef, 0, 0, kPushConstant, 5, 0, 0, 0, kCall, 0xFF,
                                       0xFF,          1, 0};
    const std::vector<uint8_t> addTwo = {kPushConstant, 2, 0, 0, 0, kIntAdd, kReturnValue};
    const std::vector<uint8_t> outerTrap = {kJump, 19, 0, 0, 0,           kPushConstant,
                                            fused, 0,  0, 0, kReturnValue};
    const std::vector<uint8_t> timesThree = {kLoadLocal, 1, 0, kPushConstant, 3,
                                             0,          0, 0, kIntMultiply,  kReturnValue};
    const std::vector<uint8_t> innerTrap = {kJump, 6, 0, 0, 0,           kPushConstant,
                                            fused, 0, 0, 0, kReturnValue};
    struct Case {
        const char* what;
        bool outerVerified, innerVerified;
        bool outerTraps, innerTraps;
        int32_t result;
        const char* failing;  // the function of the frame that fails
    };
    const Case cases[] = {
        {"both verified", true, true, false, false, ER_Done, ""},
        {"into other code and back", true, false, false, false, ER_Done, ""},
        {"into verified code and back", false, true, false, false, ER_Done, ""},
        {"neither verified", false, false, false, false, ER_Done, ""},
        {"a call into other code lands on an operand", true, false, false, true,
         ER_IllegalInstruction, "$int@T::Inner(int)"},
        {"a return into other code lands on an operand", false, true, true, false,
         ER_IllegalInstruction, "$int@T::Outer()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> outerCode = call;
        const std::vector<uint8_t>& tail = c.outerTraps ? outerTrap : addTwo;
        outerCode.insert(outerCode.end(), tail.begin(), tail.end());
        const std::vector<uint8_t>& innerCode = c.innerTraps ? innerTrap : timesThree;
        std::unique_ptr<GSClass> cls = MakeClass("T", 2);
        auto outer = MakeFunction("$int@T::Outer()", 1, 0, 0, 2);
        auto inner = MakeFunction("$int@T::Inner(int)", 2, 0, 0, 2);
        outer->code = outerCode.data();
        outer->codeSize = static_cast<uint32_t>(outerCode.size());
        outer->verified = c.outerVerified;
        inner->code = innerCode.data();
        inner->codeSize = static_cast<uint32_t>(innerCode.size());
        inner->verified = c.innerVerified;
        for (GSFunction* f : {outer.get(), inner.get()}) {
            f->owner = cls.get();
            f->returnType = 1;
        }
        cls->methods = {{outer.get(), 0, 0}, {inner.get(), 0, 0}};
        cls->wordKinds = {2, 2};
        static std::string failing;
        failing.clear();
        SetScriptErrorHook([](const char*, GSStack& stack, GSObjectReference*) {
            const GSFunction* f =
                stack.frame != nullptr ? stack.FrameFunction(stack.frame) : nullptr;
            failing = f != nullptr ? f->name.c_str() : "";
        });
        LogCapture log;
        GSContext context;
        auto* object = new GSObject();
        ASSERT_TRUE(object->Instantiate(cls.get(), &context));
        uint32_t word = 0;
        const int32_t rc = RunOnStaticThread(&context.StaticThread(), outer.get(), object->instance,
                                             nullptr, 0, &word);
        SetScriptErrorHook(nullptr);
        ReleaseReference(object->instance);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(failing, c.failing);
        if (c.result == ER_Done) {
            EXPECT_EQ(word, 17u);
        }
    }
}

}  // namespace
}  // namespace GSRuntime
