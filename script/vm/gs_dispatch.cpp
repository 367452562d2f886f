// The dispatch loop: direct-threaded code (one handler address per byte value; past the opcodes
// and, in verified code, the fused forms, the illegal-instruction exit), with the program
// counter walking a function's dispatch bytes, which are its code with fused forms written over
// the opcodes they stand for, so that a dispatch reads the byte it stands on and an operand
// the bytes after it. What the verifier proved at load (operands inside the code, jump targets
// on instruction starts, stack depths, local and table indices) is not checked again here; what
// a library cannot show at load (the object a call or member access reaches, array element
// kinds, sizes and bounds) is checked where it is used. Code that did not pass the verifier runs
// in a loop of its own that knows no fused forms: a jump of it may land anywhere.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "script/bytecode/opcodes.h"
#include "script/bytecode/word_ops.h"
#include "script/vm/gs_context.h"
#include "script/vm/gs_dispatch.h"
#include "script/vm/gs_game_object.h"
#include "script/vm/gs_library.h"
#include "script/vm/gs_native.h"
#include "script/vm/gs_router.h"
#include "script/vm/gs_string_array.h"

namespace GSRuntime {

namespace {

inline uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline int16_t I16(const uint8_t* p) {
    return static_cast<int16_t>(U16(p));
}
inline uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline float F(uint32_t w) {
    return GSBytecode::WordToFloat(w);
}
inline uint32_t W(float f) {
    return GSBytecode::FloatToWord(f);
}
inline uint32_t I(int32_t v) {
    return static_cast<uint32_t>(v);
}
inline int32_t S(uint32_t w) {
    return static_cast<int32_t>(w);
}

// The handlers' names in the opcode table's order; the check below holds it to the table's
// numbers, so the dispatch has no numbering of its own.
// clang-format off
#define GS_OPCODE_NAMES(X)                                                                            \
    X(IntAdd) X(IntSubtract) X(IntMultiply) X(IntDivide) X(IntRemainder) X(IntNegate)             \
    X(IntIncrement) X(IntDecrement) X(IntToFloat) X(IntCompare) X(PushZero) X(PushOne)            \
    X(IsZero) X(BitAnd) X(BitOr) X(BitXor) X(BitNot) X(ShiftLeft) X(ShiftRight) X(FloatAdd)       \
    X(FloatSubtract) X(FloatMultiply) X(FloatDivide) X(FloatRemainder) X(FloatNegate)             \
    X(FloatIncrement) X(FloatDecrement) X(FloatToInt) X(FloatCompare) X(LogicalNot)               \
    X(PushConstant) X(LoadLocal) X(LoadLocalRef) X(StoreLocal) X(StoreLocalKeep)                  \
    X(StoreLocalRef) X(StoreLocalRefKeep) X(Pop) X(PopRef) X(Dup) X(DupRef) X(DupTwo)             \
    X(Swap) X(Jump) X(JumpIfZero) X(JumpIfNotZero) X(JumpIfZeroKeep) X(JumpIfNotZeroKeep)         \
    X(JumpIfBelow) X(JumpIfBelowOrZero) X(JumpIfAbove) X(JumpIfAboveOrZero) X(TestBelow)          \
    X(TestBelowOrZero) X(TestAbove) X(TestAboveOrZero) X(NewArray) X(NewRefArray)                 \
    X(ArraySize) X(ArrayCopy) X(ArrayLoad) X(ArrayStore) X(ArrayStoreKeep) X(RefArrayLoad)        \
    X(RefArrayStore) X(RefArrayStoreKeep) X(ArrayRange) X(ArrayRangeStore)                        \
    X(ArrayRangeStoreKeep) X(RefArrayRange) X(RefArrayRangeStore) X(RefArrayRangeStoreKeep)       \
    X(NewString) X(LoadString) X(IntToString) X(BoolToString) X(FloatToString) X(StringCopy)      \
    X(StringLength) X(StringLoadChar) X(StringStoreChar) X(StringStoreCharKeep) X(Substring)      \
    X(StringRangeStore) X(StringRangeStoreKeep) X(StringCompare) X(StringConcat) X(IsClass)       \
    X(NewObject) X(StaticObject) X(Cast) X(RefCompare) X(IsNull) X(IsNotNull) X(Call)             \
    X(CallNative) X(CallThread) X(MemberLoad) X(MemberLoadRef) X(MemberStore)                     \
    X(MemberStoreKeep) X(MemberStoreRef) X(MemberStoreRefKeep) X(ThisLoad) X(ThisLoadRef)         \
    X(ThisStore) X(ThisStoreRef) X(ThisStoreKeep) X(ThisStoreRefKeep) X(Return)                   \
    X(ReturnValue) X(ReturnRef) X(Wait) X(Switch) X(CallInherited) X(IsNotZero)
// clang-format on

constexpr bool HandlersFollowTheTable() {
    unsigned i = 0;
    bool ok = true;
#define GS_CHECK(name) ok = ok && GSBytecode::k##name == i++;
    GS_OPCODE_NAMES(GS_CHECK)
#undef GS_CHECK
    return ok && i == GSBytecode::kOpcodeCount;
}
static_assert(HandlersFollowTheTable());

// The fused forms. Each names the instructions it stands for; its number follows the opcodes.
// clang-format off
#define GS_FUSED_TESTS(X) X(TestBelow) X(TestBelowOrZero) X(TestAbove) X(TestAboveOrZero) \
    X(IsZero) X(IsNotZero)
#define GS_FUSED_BINARY(X) X(IntAdd) X(IntSubtract) X(IntMultiply) X(BitAnd) X(BitOr) X(BitXor) \
    X(ShiftLeft) X(ShiftRight)
// load x, push k, icmp, <test>, jz t
#define GS_FUSED_CMP_CONST_JUMP(t) X_FUSED(CmpConstJump_##t)
// load x, load y, icmp, <test>, jz t
#define GS_FUSED_CMP_LOCAL_JUMP(t) X_FUSED(CmpLocalJump_##t)
// load x, push k, <op>
#define GS_FUSED_LOCAL_CONST(o) X_FUSED(LocalConst_##o)
// load x, load y, <op>
#define GS_FUSED_LOCAL_LOCAL(o) X_FUSED(LocalLocal_##o)
// <op>, store x
#define GS_FUSED_OP_STORE(o) X_FUSED(OpStore_##o)
// load x, <op>
#define GS_FUSED_LOAD_OP(o) X_FUSED(LoadOp_##o)
// <op>, retv
#define GS_FUSED_OP_RETURN(o) X_FUSED(OpReturn_##o)
// push k, icmp, <test>, jz t (the top compared with a constant)
#define GS_FUSED_CONST_CMP_JUMP(t) X_FUSED(ConstCmpJump_##t)
// load x, push k, <op>, store z
#define GS_FUSED_LOCAL_CONST_STORE(o) X_FUSED(LocalConstStore_##o)
// loadr r, load x, push k, <op> (an object and an argument worked out for a call on it)
#define GS_FUSED_REF_LOCAL_CONST(o) X_FUSED(RefLocalConst_##o)
// load x, load y, push k, <op> (a local and a local with a constant, as an operand and the one
// after it)
#define GS_FUSED_LOCAL_LOCAL_CONST(o) X_FUSED(LocalLocalConst_##o)
// load x, load y, <op>, store z
#define GS_FUSED_LOCAL_LOCAL_STORE(o) X_FUSED(LocalLocalStore_##o)
// The same two with a jmp after, for adding and subtracting (a loop's step by more than one and
// its way back)
#define GS_FUSED_STEPS(X) X(IntAdd) X(IntSubtract)
#define GS_FUSED_LOCAL_CONST_STORE_JUMP(o) X_FUSED(LocalConstStoreJump_##o)
#define GS_FUSED_LOCAL_LOCAL_STORE_JUMP(o) X_FUSED(LocalLocalStoreJump_##o)
// LocalPostIncrement, LocalPostDecrement: load x, dup, iinc|idec, store x, pop (a postfix step
// whose old value is dropped, as a loop's i++)
// The same four steps followed by a jmp (a loop's step and its way back): <step>Jump
// A loop's step upwards and its way back to a head that tests a local below a constant or a
// local (load x, push k|load y, icmp, lt, jz: its own fused form): the step and jmp, then the
// head's test as its form runs it there, <step>JumpBelowConst|Local, for the steps
// LocalPostIncrement, LocalIncrement and a local plus a local stored
// LocalArrayLoad, LocalRefArrayLoad: loadr a, load i, aload|raload (an element of an array a
// local holds, at an index a local holds)
// LocalArrayStoreConst, LocalArrayStoreLocal: loadr a, load i, push k|load v, astore
#define GS_LOOP_HEADS(X) X(LocalPostIncrementJump) X(LocalIncrementJump) X(LocalLocalStoreJump)
#define X_LOOP_HEAD(step) X_FUSED(step##BelowConst) X_FUSED(step##BelowLocal)
#define GS_FUSED_FORMS                                                                         \
    GS_FUSED_TESTS(GS_FUSED_CMP_CONST_JUMP) GS_FUSED_TESTS(GS_FUSED_CMP_LOCAL_JUMP)            \
    GS_FUSED_TESTS(GS_FUSED_CONST_CMP_JUMP)                                                    \
    GS_FUSED_BINARY(GS_FUSED_LOCAL_CONST) GS_FUSED_BINARY(GS_FUSED_LOCAL_LOCAL)                \
    GS_FUSED_BINARY(GS_FUSED_LOCAL_CONST_STORE) GS_FUSED_BINARY(GS_FUSED_LOCAL_LOCAL_STORE)    \
    GS_FUSED_BINARY(GS_FUSED_REF_LOCAL_CONST) GS_FUSED_BINARY(GS_FUSED_LOCAL_LOCAL_CONST)      \
    GS_FUSED_STEPS(GS_FUSED_LOCAL_CONST_STORE_JUMP) GS_FUSED_STEPS(GS_FUSED_LOCAL_LOCAL_STORE_JUMP) \
    GS_FUSED_BINARY(GS_FUSED_OP_STORE) GS_FUSED_BINARY(GS_FUSED_LOAD_OP)                       \
    GS_FUSED_BINARY(GS_FUSED_OP_RETURN)                                                        \
    X_FUSED(LocalIncrement) X_FUSED(LocalDecrement) X_FUSED(ConstStore)                        \
    X_FUSED(LocalPostIncrement) X_FUSED(LocalPostDecrement)                                    \
    X_FUSED(LocalIncrementJump) X_FUSED(LocalDecrementJump)                                    \
    X_FUSED(LocalPostIncrementJump) X_FUSED(LocalPostDecrementJump)                            \
    GS_LOOP_HEADS(X_LOOP_HEAD)                                                                 \
    X_FUSED(LocalArrayLoad) X_FUSED(LocalRefArrayLoad)                                         \
    X_FUSED(LocalArrayStoreConst) X_FUSED(LocalArrayStoreLocal)                                \
    X_FUSED(LoadReturn) /* load x, retv */                                                     \
    GS_CHECKED_FORMS
// Not fusions but checks the verifier left to the run: a call that refuses a callee leaving
// other than the verified result, and a place where the top is compared before the
// instruction's own form runs (its bound searched for, or, in verified code, numbered in the
// dispatch bytes of the instruction's operands). Last, the script call of verified code that
// keeps its resolved callee (GSFunction::callSites), whatever it was verified with.
#define GS_CHECKED_FORMS X_FUSED(CallExpectNone) X_FUSED(CallExpectPlain) \
    X_FUSED(CallExpectReference) X_FUSED(CallAnyPassingPlain) X_FUSED(CallExpectNonePassingPlain) \
    X_FUSED(CallExpectPlainPassingPlain) X_FUSED(CallExpectReferencePassingPlain) \
    X_FUSED(Checkpoint) X_FUSED(CheckpointAt) X_FUSED(CallSite)
// clang-format on

enum FusedForm : unsigned {
    kBeforeFused = GSBytecode::kOpcodeCount - 1,
#define X_FUSED(name) kFused##name,
    GS_FUSED_FORMS
#undef X_FUSED
        kFusedEnd
};
constexpr uint8_t kNoOpcode = 255;
static_assert(kFusedEnd <= kNoOpcode,
              "the fused forms must leave 255 for bytes that are no opcode");
static_assert(kFusedCallExpectPlain - kFusedCallExpectNone ==
                      GSBytecode::RunChecks::kPlainResult - GSBytecode::RunChecks::kNoResult &&
                  kFusedCallExpectReference - kFusedCallExpectNone ==
                      GSBytecode::RunChecks::kReferenceResult - GSBytecode::RunChecks::kNoResult &&
                  kFusedCallExpectReferencePassingPlain - kFusedCallAnyPassingPlain ==
                      GSBytecode::RunChecks::kReferenceResult - GSBytecode::RunChecks::kAnyResult,
              "the call forms follow the verifier's results");

// How many instructions each fused form stands for.
constexpr unsigned FusedLength(unsigned form) {
    if (form >= kFusedCmpConstJump_TestBelow && form <= kFusedCmpLocalJump_IsNotZero) return 5;
    if (form >= kFusedConstCmpJump_TestBelow && form <= kFusedConstCmpJump_IsNotZero) return 4;
    if (form >= kFusedLocalConst_IntAdd && form <= kFusedLocalLocal_ShiftRight) return 3;
    if (form >= kFusedLocalConstStore_IntAdd && form <= kFusedLocalLocalStore_ShiftRight) return 4;
    if (form >= kFusedRefLocalConst_IntAdd && form <= kFusedLocalLocalConst_ShiftRight) return 4;
    if (form >= kFusedLocalConstStoreJump_IntAdd && form <= kFusedLocalLocalStoreJump_IntSubtract)
        return 5;
    if (form == kFusedLocalIncrement || form == kFusedLocalDecrement) return 3;
    if (form == kFusedLocalPostIncrement || form == kFusedLocalPostDecrement) return 5;
    if (form == kFusedLocalIncrementJump || form == kFusedLocalDecrementJump) return 4;
    if (form == kFusedLocalPostIncrementJump || form == kFusedLocalPostDecrementJump) return 6;
    if (form == kFusedLocalPostIncrementJumpBelowConst ||
        form == kFusedLocalPostIncrementJumpBelowLocal)
        return 6;
    if (form == kFusedLocalIncrementJumpBelowConst || form == kFusedLocalIncrementJumpBelowLocal)
        return 4;
    if (form == kFusedLocalLocalStoreJumpBelowConst || form == kFusedLocalLocalStoreJumpBelowLocal)
        return 5;
    if (form == kFusedLocalArrayLoad || form == kFusedLocalRefArrayLoad) return 3;
    if (form == kFusedLocalArrayStoreConst || form == kFusedLocalArrayStoreLocal) return 4;
    return 2;
}

template <uint8_t Op>
inline int32_t Binary(int32_t a, int32_t b) {
    using namespace GSBytecode;
    if constexpr (Op == kIntAdd) return IntAdd(a, b);
    if constexpr (Op == kIntSubtract) return IntSubtract(a, b);
    if constexpr (Op == kIntMultiply) return IntMultiply(a, b);
    if constexpr (Op == kBitAnd) return a & b;
    if constexpr (Op == kBitOr) return a | b;
    if constexpr (Op == kBitXor) return a ^ b;
    if constexpr (Op == kShiftLeft) return ShiftLeft(a, b);
    if constexpr (Op == kShiftRight) return ShiftRight(a, b);
}

// A sign test's word for the compare result `c` (-1, 0 or 1).
template <uint8_t Op>
inline bool Test(int32_t c) {
    using namespace GSBytecode;
    if constexpr (Op == kTestBelow) return c < 0;
    if constexpr (Op == kTestBelowOrZero) return c <= 0;
    if constexpr (Op == kTestAbove) return c > 0;
    if constexpr (Op == kTestAboveOrZero) return c >= 0;
    if constexpr (Op == kIsZero) return c == 0;
    if constexpr (Op == kIsNotZero) return c != 0;
}

// The member word `member` of the part `r`, whose live header is `h` (null when it has none),
// when it lies inside the instance and is of the wanted kind (1 reference, 0 plain); null
// otherwise.
inline uint32_t* MemberWordIn(GSScriptInstance* h, Ref r, uint32_t member, bool reference) {
    const GSClass* c = h != nullptr ? h->cls : nullptr;
    if (c == nullptr) return nullptr;
    uint32_t part = static_cast<uint32_t>(-S(*RefWords(r)));
    uint64_t word = uint64_t{part} + member;
    if (word >= c->memberWordCount || word >= c->wordKinds.size()) return nullptr;
    uint8_t kind = c->wordKinds[word];
    if (reference ? kind != 1 : kind != 0) return nullptr;
    return h->Members() + word;
}
inline uint32_t* MemberWord(Ref r, uint32_t member, bool reference) {
    return MemberWordIn(LiveHeader(r), r, member, reference);
}

// The same for a plain load, which may read any word but a part's bookkeeping.
inline uint32_t* MemberWordAnyKindIn(GSScriptInstance* h, Ref r, uint32_t member) {
    const GSClass* c = h != nullptr ? h->cls : nullptr;
    if (c == nullptr) return nullptr;
    uint32_t part = static_cast<uint32_t>(-S(*RefWords(r)));
    uint64_t word = uint64_t{part} + member;
    if (word >= c->memberWordCount || word >= c->wordKinds.size()) return nullptr;
    return h->Members() + word;
}
inline uint32_t* MemberWordAnyKind(Ref r, uint32_t member) {
    return MemberWordAnyKindIn(LiveHeader(r), r, member);
}

inline void StoreReference(uint32_t& slot, Ref value) {
    Ref old = slot;
    slot = value;
    ReleaseReference(old);
}

std::string FloatText(float f) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(f));
    return buffer;
}

// The string behind a reference; null for the null reference and for a reference of another
// sort (as ArrayOf).
inline GSString* StringOf(Ref r) {
    GSObjectReference* owner = GetOwner(r);
    return owner != nullptr && owner->Kind() == kKindString ? static_cast<GSString*>(owner)
                                                            : nullptr;
}

// Resolves a virtual call: the method-table entry `slot` of the part `object`, whose live
// header is `h`; null when the slot lies outside the table.
inline const GSMethodEntry* VirtualEntry(const GSScriptInstance* h, Ref object, uint32_t slot) {
    const GSClass* c = h->cls;
    if (c == nullptr) return nullptr;
    uint64_t index = uint64_t{RefWords(object)[1]} + slot;
    if (index >= c->methods.size()) return nullptr;
    const GSMethodEntry* e = &c->methods[index];
    if (e->function == nullptr || static_cast<uint32_t>(e->baseOffset) >= c->memberWordCount)
        return nullptr;
    return e;
}

// A function's dispatch bytes are made on its first run (a load that only links never needs
// them); verified code may fuse them.
inline void MakeDispatchBytes(GSFunction& f) {
    if (f.dispatch.size() != f.codeSize + size_t{1}) PredecodeFunction(f, f.verified);
}

// Whether a callee's frame words are the ones its parameter, local and temporary counts give
// (as the link holds every function's to) and its code is pre-decoded: a call site may then keep
// it and lay out its frame without the general push's checks.
inline bool KeepsLeanFrame(const GSFunction& f) {
    return !f.IsNative() && f.verified && f.topAdvance >= 4 && f.topAdvance <= f.needed &&
           int64_t{f.frameRecord} + 3 == int64_t{f.topAdvance} &&
           int64_t{f.localsBase} == 1 - int64_t{f.params} &&
           f.dispatch.size() == f.codeSize + size_t{1};
}

// A local of the dispatch loop that GCC on x86-64 keeps in the register named throughout; other
// compilers and targets decide for themselves.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define GS_IN_ONE_REGISTER(type, name, reg) register type name asm(reg)
#else
#define GS_IN_ONE_REGISTER(type, name, reg) type name
#endif

// Keeps `object` in memory from here on: its address is taken where the compiler cannot see.
template <class T>
inline void KeepInMemory(T& object) {
    asm volatile("" : : "r"(&object) : "memory");
}

// The length of the instruction at `pc` of verified code; 0 past the end or where none fits.
uint32_t InstructionLength(const uint8_t* code, uint32_t size, uint32_t pc) {
    using namespace GSBytecode;
    static const auto kFixed = [] {
        std::array<int16_t, 256> a{};
        a.fill(-2);  // no opcode
        for (unsigned op = 0; op < kOpcodeCount; ++op)
            a[op] = static_cast<int16_t>(
                FixedOperandBytes(FindOpcode(static_cast<uint8_t>(op))->layout));
        return a;
    }();
    const int fixed = kFixed[code[pc]];
    uint64_t length;
    if (fixed >= 0) {
        length = 1u + static_cast<uint32_t>(fixed);
    } else if (fixed == -1 && uint64_t{pc} + 3 <= size) {
        const uint64_t entries = U16(code + pc + 1);
        length = 3 + 8 * entries + (code[pc] == kSwitch ? 4 : 0);
    } else {
        return 0;
    }
    return uint64_t{pc} + length <= size ? static_cast<uint32_t>(length) : 0;
}

// Whether the call at `offset` of `f` hands `callee` a word the verifier found plain where the
// callee takes a reference.
bool PassesPlainToReference(const GSFunction& f, uint32_t offset, const GSFunction& callee) {
    auto it = std::lower_bound(
        f.argumentChecks.begin(), f.argumentChecks.end(), offset,
        [](const GSFunction::ArgumentCheck& c, uint32_t at) { return c.offset < at; });
    if (it == f.argumentChecks.end() || it->offset != offset) return false;
    if ((callee.referenceParameters & it->plainArguments) != 0) return true;
    if (!it->plainPast64) return false;
    const std::vector<GSBytecode::RunChecks::PlainArgument>& past = f.runChecks.plainPast64;
    for (auto p = std::lower_bound(past.begin(), past.end(),
                                   GSBytecode::RunChecks::PlainArgument{offset, 0});
         p != past.end() && p->offset == offset; ++p)
        if (callee.TakesReferenceAt(p->argument)) return true;
    return false;
}

// `verified`: the code passed the verifier, so it is entered at instruction starts only and a
// call's operand bytes are never dispatched on: its method slot's hold the number of its call
// site, which the general call form reads from the code itself.
void PlaceRunChecks(GSFunction& f, bool verified) {
    using namespace GSBytecode;
    f.argumentChecks.clear();
    f.callSites.clear();
    for (const RunChecks::Call& c : f.runChecks.calls) {
        if (c.offset >= f.codeSize) continue;
        const uint8_t op = f.code[c.offset];
        const bool passesPlain = c.plainArguments != 0 || c.plainPast64;
        if (op == kCallThread && passesPlain)
            f.argumentChecks.push_back({c.offset, c.plainArguments, c.plainPast64});
        if (op != kCall && op != kCallNative && op != kCallInherited) continue;
        if (verified && op != kCallNative && f.callSites.size() <= UINT16_MAX) {
            if (passesPlain)
                f.argumentChecks.push_back({c.offset, c.plainArguments, c.plainPast64});
            const auto site = static_cast<uint16_t>(f.callSites.size());
            f.callSites.push_back({});
            f.callSites.back().expect = c.result;
            f.callSites.back().passesPlain = passesPlain;
            f.callSites.back().virtualCall = op == kCall;
            f.dispatch[c.offset] = kFusedCallSite;
            f.dispatch[c.offset + 3] = static_cast<uint8_t>(site & 0xFF);
            f.dispatch[c.offset + 4] = static_cast<uint8_t>(site >> 8);
            continue;
        }
        if (passesPlain) {
            f.argumentChecks.push_back({c.offset, c.plainArguments, c.plainPast64});
            f.dispatch[c.offset] = static_cast<uint8_t>(kFusedCallAnyPassingPlain +
                                                        (c.result - RunChecks::kAnyResult));
        } else if (c.result != RunChecks::kAnyResult) {
            f.dispatch[c.offset] =
                static_cast<uint8_t>(kFusedCallExpectNone + (c.result - RunChecks::kNoResult));
        }
    }
    f.bounds.clear();
    f.boundAt.clear();
    // Verified code names each place's bound by its offset; other code searches for it.
    if (verified && !f.runChecks.bounds.empty()) f.boundAt.assign(f.codeSize, 0);
    for (const RunChecks::Bound& b : f.runChecks.bounds) {
        if (b.offset >= f.codeSize) continue;
        const uint8_t form = f.dispatch[b.offset];
        const bool named = verified && f.bounds.size() <= UINT16_MAX;
        if (named) f.boundAt[b.offset] = static_cast<uint16_t>(f.bounds.size());
        f.bounds.push_back({b.offset, b.low, b.high, form});
        f.dispatch[b.offset] = named ? kFusedCheckpointAt : kFusedCheckpoint;
    }
}

}  // namespace

void PredecodeFunction(GSFunction& f, bool fuse) {
    using namespace GSBytecode;
    f.dispatch.clear();
    f.dispatch.reserve(size_t{f.codeSize} + 1);
    // The run reads its operands here too: the bytes differ from the code's only where a fused
    // form or a check stands in an opcode's place, and in a call site's number.
    f.dispatch.assign(f.code, f.code + f.codeSize);
    f.dispatch.push_back(kNoOpcode);  // code that runs off its end stops there
    const std::vector<RunChecks::Bound>& bounds = f.runChecks.bounds;
    auto checkpoint = [&](uint32_t offset) {
        return std::binary_search(bounds.begin(), bounds.end(), RunChecks::Bound{offset, 0, 0},
                                  [](const RunChecks::Bound& a, const RunChecks::Bound& b) {
                                      return a.offset < b.offset;
                                  });
    };
    if (!fuse) {
        PlaceRunChecks(f, false);
        return;
    }
    // The instruction starts, found by length in verified code.
    thread_local std::vector<uint32_t> starts;
    starts.clear();
    for (uint32_t pc = 0; pc < f.codeSize;) {
        const uint32_t length = InstructionLength(f.code, f.codeSize, pc);
        if (length == 0) break;
        starts.push_back(pc);
        pc += length;
    }
    const size_t n = starts.size();
    const uint8_t* code = f.code;
    auto op = [&](size_t k) -> int { return k < n ? code[starts[k]] : -1; };
    auto slot = [&](size_t k) { return U16(code + starts[k] + 1); };
    static constexpr auto kTestOf = [] {
        std::array<int8_t, 256> a{};
        a.fill(-1);
        const int tests[] = {kTestBelow,       kTestBelowOrZero, kTestAbove,
                             kTestAboveOrZero, kIsZero,          kIsNotZero};
        for (int i = 0; i < 6; ++i)
            a[static_cast<size_t>(tests[i])] = static_cast<int8_t>(i);
        return a;
    }();
    static constexpr auto kBinaryOf = [] {
        std::array<int8_t, 256> a{};
        a.fill(-1);
        const int ops[] = {kIntAdd, kIntSubtract, kIntMultiply, kBitAnd, kBitOr,
                           kBitXor, kShiftLeft,   kShiftRight};  // GS_FUSED_BINARY's order
        for (int i = 0; i < 8; ++i)
            a[static_cast<size_t>(ops[i])] = static_cast<int8_t>(i);
        return a;
    }();
    auto testIndex = [](int o) -> int { return o < 0 ? -1 : kTestOf[static_cast<size_t>(o)]; };
    auto binaryIndex = [](int o) -> int { return o < 0 ? -1 : kBinaryOf[static_cast<size_t>(o)]; };
    for (size_t k = 0; k < n; ++k) {
        const int first = op(k);
        // Every fused form starts with one of these.
        if (first != kLoadLocal && first != kPushConstant && first != kLoadLocalRef &&
            binaryIndex(first) < 0)
            continue;
        unsigned form = 0;
        const int t = testIndex(op(k + 3));
        const bool pushOrLoad = op(k + 1) == kPushConstant || op(k + 1) == kLoadLocal;
        if (first == kLoadLocal && op(k + 2) == kIntCompare && t >= 0 && op(k + 4) == kJumpIfZero &&
            pushOrLoad) {
            form = (op(k + 1) == kPushConstant ? kFusedCmpConstJump_TestBelow
                                               : kFusedCmpLocalJump_TestBelow) +
                   static_cast<unsigned>(t);
        } else if (first == kPushConstant && op(k + 1) == kIntCompare &&
                   testIndex(op(k + 2)) >= 0 && op(k + 3) == kJumpIfZero) {
            form = kFusedConstCmpJump_TestBelow + static_cast<unsigned>(testIndex(op(k + 2)));
        } else if (first == kLoadLocal && pushOrLoad && binaryIndex(op(k + 2)) >= 0 &&
                   op(k + 3) == kStoreLocal) {
            const auto o = static_cast<unsigned>(binaryIndex(op(k + 2)));
            const bool constant = op(k + 1) == kPushConstant;
            form = (constant ? kFusedLocalConstStore_IntAdd : kFusedLocalLocalStore_IntAdd) + o;
            if (o < 2 && op(k + 4) == kJump)  // GS_FUSED_STEPS: add and subtract
                form = (constant ? kFusedLocalConstStoreJump_IntAdd
                                 : kFusedLocalLocalStoreJump_IntAdd) +
                       o;
        } else if (first == kLoadLocalRef) {
            if (op(k + 1) != kLoadLocal) continue;
            if (op(k + 2) == kPushConstant && binaryIndex(op(k + 3)) >= 0) {
                form = kFusedRefLocalConst_IntAdd + static_cast<unsigned>(binaryIndex(op(k + 3)));
            } else if (slot(k) == 0) {
                // The array forms take their array from a local other than `this`, which holds
                // it for the whole form, so they take no count of their own.
            } else if (op(k + 2) == kArrayLoad || op(k + 2) == kRefArrayLoad) {
                form = op(k + 2) == kArrayLoad ? kFusedLocalArrayLoad : kFusedLocalRefArrayLoad;
            } else if ((op(k + 2) == kPushConstant || op(k + 2) == kLoadLocal) &&
                       op(k + 3) == kArrayStore) {
                form = op(k + 2) == kPushConstant ? kFusedLocalArrayStoreConst
                                                  : kFusedLocalArrayStoreLocal;
            }
        } else if (first == kLoadLocal &&
                   (op(k + 1) == kIntIncrement || op(k + 1) == kIntDecrement) &&
                   op(k + 2) == kStoreLocal && slot(k) == slot(k + 2)) {
            form = op(k + 1) == kIntIncrement ? kFusedLocalIncrement : kFusedLocalDecrement;
            if (op(k + 3) == kJump)
                form = form == kFusedLocalIncrement ? kFusedLocalIncrementJump
                                                    : kFusedLocalDecrementJump;
        } else if (first == kLoadLocal && op(k + 1) == kDup &&
                   (op(k + 2) == kIntIncrement || op(k + 2) == kIntDecrement) &&
                   op(k + 3) == kStoreLocal && op(k + 4) == kPop && slot(k) == slot(k + 3)) {
            form = op(k + 2) == kIntIncrement ? kFusedLocalPostIncrement : kFusedLocalPostDecrement;
            if (op(k + 5) == kJump)
                form = form == kFusedLocalPostIncrement ? kFusedLocalPostIncrementJump
                                                        : kFusedLocalPostDecrementJump;
        } else if (first == kLoadLocal && op(k + 1) == kLoadLocal && op(k + 2) == kPushConstant &&
                   binaryIndex(op(k + 3)) >= 0) {
            form = kFusedLocalLocalConst_IntAdd + static_cast<unsigned>(binaryIndex(op(k + 3)));
        } else if (first == kLoadLocal && binaryIndex(op(k + 2)) >= 0 &&
                   (op(k + 1) == kPushConstant || op(k + 1) == kLoadLocal)) {
            form =
                (op(k + 1) == kPushConstant ? kFusedLocalConst_IntAdd : kFusedLocalLocal_IntAdd) +
                static_cast<unsigned>(binaryIndex(op(k + 2)));
        } else if (binaryIndex(first) >= 0 && op(k + 1) == kStoreLocal) {
            form = kFusedOpStore_IntAdd + static_cast<unsigned>(binaryIndex(first));
        } else if (first == kLoadLocal && binaryIndex(op(k + 1)) >= 0) {
            form = kFusedLoadOp_IntAdd + static_cast<unsigned>(binaryIndex(op(k + 1)));
        } else if (first == kPushConstant && op(k + 1) == kStoreLocal) {
            form = kFusedConstStore;
        } else if (first == kLoadLocal && op(k + 1) == kReturnValue) {
            form = kFusedLoadReturn;
        } else if (binaryIndex(first) >= 0 && op(k + 1) == kReturnValue) {
            form = kFusedOpReturn_IntAdd + static_cast<unsigned>(binaryIndex(first));
        }
        // A place where the top is compared must be dispatched on, not run inside a fusion.
        if (form != 0 && !bounds.empty())
            for (size_t j = k + 1; j < k + FusedLength(form) && j < n; ++j)
                if (checkpoint(starts[j])) form = 0;
        if (form != 0) f.dispatch[starts[k]] = static_cast<uint8_t>(form);
    }
    // A loop's step and way back whose jmp goes to a head that tests a local below a constant or
    // a local, a form of its own, runs that test too, unless the top is compared at the head.
    for (size_t k = 0; k < n; ++k) {
        uint8_t& form = f.dispatch[starts[k]];
        unsigned belowConst;  // the form for a head below a constant; below a local follows
        uint32_t jmp;         // the jmp's distance from the step's start
        if (form == kFusedLocalPostIncrementJump) {
            belowConst = kFusedLocalPostIncrementJumpBelowConst;
            jmp = 9;
        } else if (form == kFusedLocalIncrementJump) {
            belowConst = kFusedLocalIncrementJumpBelowConst;
            jmp = 7;
        } else if (form == kFusedLocalLocalStoreJump_IntAdd) {
            belowConst = kFusedLocalLocalStoreJumpBelowConst;
            jmp = 10;
        } else {
            continue;
        }
        const uint32_t head = U32(code + starts[k] + jmp + 1);
        if (head >= f.codeSize || checkpoint(head)) continue;
        if (f.dispatch[head] == kFusedCmpConstJump_TestBelow)
            form = static_cast<uint8_t>(belowConst);
        else if (f.dispatch[head] == kFusedCmpLocalJump_TestBelow)
            form = static_cast<uint8_t>(belowConst + 1);
    }
    PlaceRunChecks(f, true);
}

namespace {

// What a run of one kind of code ends with when it goes on in code of the other kind: the
// function and offset to go on at, whose frame is the thread's current one.
constexpr int32_t kOtherKind = -1;

// The dispatch loop over one kind of code, from `offset` of the thread's current frame, whose
// function is `entry`. Verified code may hold the fused forms and the run's checks; any other
// byte of it that is dispatched on is an opcode. Other code dispatches on opcodes alone: any
// other byte is an illegal instruction wherever a run lands.
template <bool kVerified>
RunResult Run(GSThread& thread, RunState& rs, GSFunction* const entry, const uint32_t offset) {
    GSStack& st = thread.stack;
    MakeDispatchBytes(*entry);

    // The frames this run entered, the running one at `cur`: each one's function, the live
    // header of its `this` once checked (null until then), the bytes it runs (its dispatch
    // bytes), its locals and its frame record. The frame holds a count on its `this`, so the
    // instance stays live for as long as local 0 is not stored to: the check is made once per
    // frame, not at every read of `this`. A return finds its caller one entry down rather than
    // through the frame record's handle and locals base; the first entry's caller, older than the
    // run or left behind when a deep run made room at the top, is looked up by its record.
    struct Active {
        GSFunction* fn;
        GSScriptInstance* self;
        const uint8_t* code;
        uint32_t* locals;
        uint32_t* record;
    };
    constexpr uint32_t kActive = 128;
    Active active[kActive];
    Active* cur = active;
    *cur = {entry, nullptr, entry->dispatch.data(), st.Locals(), st.frame};
    uint32_t* locals = cur->locals;
    const uint8_t* pc = cur->code + offset;
    // The code bytes of the run so far are `counted` and those from `mark` to the program
    // counter: the count is taken at every taken jump, call and return, and handed to the
    // run's bookkeeping wherever a nested run may go on counting (a native, a constructor). Both
    // stay in memory: weighed against the program counter, the top and the locals for a
    // register, they would win one only now and then, and cost those more than they save.
    struct ByteCount {
        uint64_t counted;
        const uint8_t* mark;
    } count{rs.byteCounter, pc};
    KeepInMemory(count);
    uint64_t& counted = count.counted;
    const uint8_t*& mark = count.mark;
    // The instruction running: each handler takes it from the program counter as it starts.
    const uint8_t* ip = pc;
    // The top of the stack, which nearly every handler moves: GCC is asked to keep it in one
    // register for the whole run, which its allocator otherwise trades now and then for values
    // used far less (each such trade put the top in memory in every handler).
    GS_IN_ONE_REGISTER(uint32_t*, sp, "r15") = st.top;
    int32_t result = ER_Done;
    uint8_t expect = GSBytecode::RunChecks::kAnyResult;  // of the call being made
    bool passesPlain = false;                            // the call passes plain words
    // The call site whose look-up the general call form makes, to keep what it finds.
    GSFunction::CallSite* filling = nullptr;
    // The live header of the object a call site is reached with (null: none), where the form
    // that pushed the object found it already.
    GSScriptInstance* held = nullptr;
    uint32_t* popped = nullptr;  // the frame record a return pops
    uint32_t back = 0;           // the offset a return goes back to in its caller
    ArrayLookup arrays;          // of the fused forms on an array a local holds
    KeepInMemory(arrays);        // as the count is, for the same reason
    uint32_t* const stackEnd = st.buffer + st.capacity;

    // One handler per opcode in the table's order (checked above), then one per fused form
    // (for verified code), then the illegal exit for every byte value that is neither: 256 of
    // them follow the named ones, so that any byte indexes the table. A table of constants, it
    // is addressed anew where it is used rather than held for the whole run.
#define GS_ILLEGAL4 &&op_illegal, &&op_illegal, &&op_illegal, &&op_illegal,
#define GS_ILLEGAL16 GS_ILLEGAL4 GS_ILLEGAL4 GS_ILLEGAL4 GS_ILLEGAL4
#define GS_ILLEGAL64 GS_ILLEGAL16 GS_ILLEGAL16 GS_ILLEGAL16 GS_ILLEGAL16
    static void* const handlers[kFusedEnd + 256] = {
#define GS_HANDLER(name) &&op_##name,
        GS_OPCODE_NAMES(GS_HANDLER)
#undef GS_HANDLER
#define X_FUSED(name) kVerified ? &&fused_##name : &&op_illegal,
            GS_FUSED_FORMS
#undef X_FUSED
                GS_ILLEGAL64 GS_ILLEGAL64 GS_ILLEGAL64 GS_ILLEGAL64};
#undef GS_ILLEGAL64
#undef GS_ILLEGAL16
#undef GS_ILLEGAL4

#define DISPATCH()             \
    do {                       \
        goto* handlers[*pc++]; \
    } while (false)
// The opcode of the instruction running, which its dispatch byte holds unless a fused form or
// a check stands there (a check goes on to the instruction's own handler, and a call form to the
// general call).
#define OPCODE() (*ip < GSBytecode::kOpcodeCount ? *ip : cur->fn->code[ip - cur->code])
#define SELF() (cur->self != nullptr ? cur->self : (cur->self = LiveHeader(locals[0])))
#define FAIL(code_)       \
    do {                  \
        result = (code_); \
        goto fail;        \
    } while (false)
// A taken jump or a call: count the bytes run since the mark, then check the time-out.
#define COUNT_OR_TIME_OUT()                            \
    do {                                               \
        counted += static_cast<uint64_t>(pc - mark);   \
        if (counted > kTimeoutBytes) FAIL(ER_Timeout); \
    } while (false)
// Around code that may run a nested run, which counts on from the bytes counted here.
#define HAND_OVER_COUNT() (rs.byteCounter = counted)
#define TAKE_BACK_COUNT() (counted = rs.byteCounter)
#define JUMP(target_)               \
    do {                            \
        COUNT_OR_TIME_OUT();        \
        pc = cur->code + (target_); \
        mark = pc;                  \
        DISPATCH();                 \
    } while (false)
#define BINARY_INT(expr)       \
    do {                       \
        int32_t b = S(sp[0]);  \
        int32_t a = S(sp[-1]); \
        --sp;                  \
        sp[0] = I(expr);       \
        DISPATCH();            \
    } while (false)
// A jump taken when the popped word `a` passes the test; a test that leaves 1 or 0 for it.
#define POP_JUMP_IF(test)        \
    do {                         \
        int32_t a = S(*sp--);    \
        if (test) JUMP(U32(pc)); \
        pc += 4;                 \
        DISPATCH();              \
    } while (false)
#define TEST_TOP(test)          \
    do {                        \
        int32_t a = S(sp[0]);   \
        sp[0] = (test) ? 1 : 0; \
        DISPATCH();             \
    } while (false)
#define BINARY_FLOAT(expr)   \
    do {                     \
        float b = F(sp[0]);  \
        float a = F(sp[-1]); \
        --sp;                \
        sp[0] = W(expr);     \
        DISPATCH();          \
    } while (false)

    DISPATCH();

    // --- integers -----------------------------------------------------------------------
op_IntAdd:
    ip = pc - 1;
    BINARY_INT(GSBytecode::IntAdd(a, b));
op_IntSubtract:
    ip = pc - 1;
    BINARY_INT(GSBytecode::IntSubtract(a, b));
op_IntMultiply:
    ip = pc - 1;
    BINARY_INT(GSBytecode::IntMultiply(a, b));
op_IntDivide:
    ip = pc - 1;
    if (sp[0] == 0) FAIL(ER_DivideByZero);
    BINARY_INT(GSBytecode::IntDivide(a, b));
op_IntRemainder:
    ip = pc - 1;
    if (sp[0] == 0) FAIL(ER_DivideByZero);
    BINARY_INT(GSBytecode::IntRemainder(a, b));
op_IntNegate:
    ip = pc - 1;
    sp[0] = I(GSBytecode::IntNegate(S(sp[0])));
    DISPATCH();
op_IntIncrement:
    ip = pc - 1;
    sp[0] = I(GSBytecode::IntAdd(S(sp[0]), 1));
    DISPATCH();
op_IntDecrement:
    ip = pc - 1;
    sp[0] = I(GSBytecode::IntSubtract(S(sp[0]), 1));
    DISPATCH();
op_IntToFloat:
    ip = pc - 1;
    sp[0] = W(GSBytecode::IntToFloat(S(sp[0])));
    DISPATCH();
op_IntCompare:
    ip = pc - 1;
    BINARY_INT(GSBytecode::IntCompare(a, b));
op_PushZero:
    ip = pc - 1;
    *++sp = 0;
    DISPATCH();
op_PushOne:
    ip = pc - 1;
    *++sp = 1;
    DISPATCH();
op_IsZero:
    ip = pc - 1;
    sp[0] = sp[0] == 0 ? 1 : 0;
    DISPATCH();
op_BitAnd:
    ip = pc - 1;
    BINARY_INT(a & b);
op_BitOr:
    ip = pc - 1;
    BINARY_INT(a | b);
op_BitXor:
    ip = pc - 1;
    BINARY_INT(a ^ b);
op_BitNot:
    ip = pc - 1;
    sp[0] = ~sp[0];
    DISPATCH();
op_ShiftLeft:
    ip = pc - 1;
    BINARY_INT(GSBytecode::ShiftLeft(a, b));
op_ShiftRight:
    ip = pc - 1;
    BINARY_INT(GSBytecode::ShiftRight(a, b));
    // --- floats -------------------------------------------------------------------------
op_FloatAdd:
    ip = pc - 1;
    BINARY_FLOAT(a + b);
op_FloatSubtract:
    ip = pc - 1;
    BINARY_FLOAT(a - b);
op_FloatMultiply:
    ip = pc - 1;
    BINARY_FLOAT(a * b);
op_FloatDivide:
    ip = pc - 1;
    if (GSBytecode::IsFloatZeroDivisor(F(sp[0]))) FAIL(ER_DivideByZero);
    BINARY_FLOAT(a / b);
op_FloatRemainder:
    ip = pc - 1;
    if (GSBytecode::IsFloatZeroDivisor(F(sp[0]))) FAIL(ER_DivideByZero);
    BINARY_FLOAT(GSBytecode::FloatRemainder(a, b));
op_FloatNegate:
    ip = pc - 1;
    sp[0] = W(GSBytecode::FloatNegate(F(sp[0])));
    DISPATCH();
op_FloatIncrement:
    ip = pc - 1;
    sp[0] = W(F(sp[0]) + 1.0f);
    DISPATCH();
op_FloatDecrement:
    ip = pc - 1;
    sp[0] = W(F(sp[0]) - 1.0f);
    DISPATCH();
op_FloatToInt:
    ip = pc - 1;
    sp[0] = I(GSBytecode::FloatToInt(F(sp[0])));
    DISPATCH();
op_FloatCompare : {
    ip = pc - 1;
    float b = F(sp[0]);
    float a = F(sp[-1]);
    --sp;
    sp[0] = I(GSBytecode::FloatCompare(a, b));
    DISPATCH();
}
op_LogicalNot:
    ip = pc - 1;
    sp[0] = sp[0] == 0 ? 1 : 0;
    DISPATCH();
    // --- constants, locals, stack words -------------------------------------------------
op_PushConstant:
    ip = pc - 1;
    *++sp = U32(pc);
    pc += 4;
    DISPATCH();
op_LoadLocal:
    ip = pc - 1;
    *++sp = locals[U16(pc)];
    pc += 2;
    DISPATCH();
op_LoadLocalRef : {
    ip = pc - 1;
    uint16_t k = U16(pc);
    Ref r = locals[k];
    pc += 2;
    if (k == 0) {
        if (SELF() != nullptr) ++cur->self->refCount;
    } else if (r != 0) {
        AddReference(r);
    }
    *++sp = r;
    DISPATCH();
}
// `first`, the word of the local at pc (counted where it is a reference), pushed, then the local
// after it with a constant, worked out by `o`; pc goes past the four instructions.
#define PUSH_LOCAL_THEN_LOCAL_CONST(o, first)                                    \
    sp[1] = (first);                                                             \
    sp[2] = I(Binary<GSBytecode::k##o>(S(locals[U16(pc + 3)]), S(U32(pc + 6)))); \
    sp += 2;                                                                     \
    pc += 11;
// The reference a local holds pushed as loadr pushes it, then a local with a constant. Where a
// call site follows, on the object pushed, it goes on there with the object's header found.
#define REF_LOCAL_CONST(o)                                \
    fused_RefLocalConst_##o : {                           \
        ip = pc - 1;                                      \
        const uint16_t k = U16(pc);                       \
        const Ref r = locals[k];                          \
        held = k == 0 ? SELF() : AddReference(r);         \
        if (k == 0 && held != nullptr) ++held->refCount;  \
        PUSH_LOCAL_THEN_LOCAL_CONST(o, r)                 \
        if (*pc == kFusedCallSite && I16(pc + 1) == -1) { \
            ip = pc++;                                    \
            goto call_site;                               \
        }                                                 \
        DISPATCH();                                       \
    }
    GS_FUSED_BINARY(REF_LOCAL_CONST)
#undef REF_LOCAL_CONST
    // A local pushed, then a local with a constant.
#define LOCAL_LOCAL_CONST(o)                            \
    fused_LocalLocalConst_##o : {                       \
        ip = pc - 1;                                    \
        PUSH_LOCAL_THEN_LOCAL_CONST(o, locals[U16(pc)]) \
        DISPATCH();                                     \
    }
    GS_FUSED_BINARY(LOCAL_LOCAL_CONST)
#undef LOCAL_LOCAL_CONST
#undef PUSH_LOCAL_THEN_LOCAL_CONST
op_StoreLocal:
    ip = pc - 1;
    locals[U16(pc)] = *sp--;
    pc += 2;
    DISPATCH();
op_StoreLocalKeep:
    ip = pc - 1;
    locals[U16(pc)] = *sp;
    pc += 2;
    DISPATCH();
op_StoreLocalRef:
    ip = pc - 1;
    if (U16(pc) == 0) cur->self = nullptr;
    StoreReference(locals[U16(pc)], *sp--);
    pc += 2;
    DISPATCH();
op_StoreLocalRefKeep : {
    ip = pc - 1;
    Ref r = *sp;
    if (r != 0) AddReference(r);
    if (U16(pc) == 0) cur->self = nullptr;
    StoreReference(locals[U16(pc)], r);
    pc += 2;
    DISPATCH();
}
op_Pop:
    ip = pc - 1;
    --sp;
    DISPATCH();
op_PopRef:
    ip = pc - 1;
    ReleaseReference(*sp--);
    DISPATCH();
op_Dup:
    ip = pc - 1;
    sp[1] = sp[0];
    ++sp;
    DISPATCH();
op_DupRef : {
    ip = pc - 1;
    Ref r = sp[0];
    if (r != 0) AddReference(r);
    *++sp = r;
    DISPATCH();
}
op_DupTwo : {
    ip = pc - 1;
    Ref r = sp[-1];
    if (r != 0) AddReference(r);
    sp[1] = r;
    sp[2] = sp[0];
    sp += 2;
    DISPATCH();
}
op_Swap : {
    ip = pc - 1;
    uint32_t t = sp[0];
    sp[0] = sp[-1];
    sp[-1] = t;
    DISPATCH();
}
    // --- jumps --------------------------------------------------------------------------
op_Jump:
    ip = pc - 1;
    JUMP(U32(pc));
op_JumpIfZero : {
    ip = pc - 1;
    uint32_t a = *sp--;
    if (a == 0) JUMP(U32(pc));
    pc += 4;
    DISPATCH();
}
op_JumpIfNotZero : {
    ip = pc - 1;
    uint32_t a = *sp--;
    if (a != 0) JUMP(U32(pc));
    pc += 4;
    DISPATCH();
}
op_JumpIfZeroKeep:
    ip = pc - 1;
    if (sp[0] == 0) JUMP(U32(pc));
    pc += 4;
    DISPATCH();
op_JumpIfNotZeroKeep:
    ip = pc - 1;
    if (sp[0] != 0) JUMP(U32(pc));
    pc += 4;
    DISPATCH();
op_JumpIfBelow:
    ip = pc - 1;
    POP_JUMP_IF(a < 0);
op_JumpIfBelowOrZero:
    ip = pc - 1;
    POP_JUMP_IF(a <= 0);
op_JumpIfAbove:
    ip = pc - 1;
    POP_JUMP_IF(a > 0);
op_JumpIfAboveOrZero:
    ip = pc - 1;
    POP_JUMP_IF(a >= 0);
op_TestBelow:
    ip = pc - 1;
    TEST_TOP(a < 0);
op_TestBelowOrZero:
    ip = pc - 1;
    TEST_TOP(a <= 0);
op_TestAbove:
    ip = pc - 1;
    TEST_TOP(a > 0);
op_TestAboveOrZero:
    ip = pc - 1;
    TEST_TOP(a >= 0);
    // --- arrays -------------------------------------------------------------------------
op_NewArray:
op_NewRefArray : {
    ip = pc - 1;
    uint8_t kind = OPCODE() == GSBytecode::kNewRefArray ? 1 : 0;
    int32_t n = S(sp[0]);
    st.top = sp;
    Ref r = GSArray::Make(st.CurrentContext(), kind);
    if (r == 0) FAIL(ER_ArrayOutOfBounds);
    sp[0] = r;  // the array's own reference, released if it cannot grow
    if (!ArrayOf(r)->Resize(n)) FAIL(ER_ArrayOutOfBounds);
    DISPATCH();
}
op_ArraySize : {
    ip = pc - 1;
    Ref r = sp[0];
    GSArray* a = ArrayOf(r);
    if (a == nullptr) FAIL(ER_NullArrayReference);
    sp[0] = a->count;
    ReleaseReference(r);
    DISPATCH();
}
op_ArrayCopy : {
    ip = pc - 1;
    Ref r = sp[0];
    GSArray* a = ArrayOf(r);
    if (a == nullptr) FAIL(ER_NullArrayReference);
    st.top = sp;
    Ref copy = GSArray::Make(st.CurrentContext(), a->elementKind);
    if (copy == 0) FAIL(ER_ArrayOutOfBounds);
    sp[0] = copy;
    bool ok = ArrayOf(copy)->CopyRange(a, 0, -1);
    ReleaseReference(r);
    if (!ok) FAIL(ER_ArrayOutOfBounds);
    DISPATCH();
}
op_ArrayLoad:
op_RefArrayLoad : {
    ip = pc - 1;
    bool refs = OPCODE() == GSBytecode::kRefArrayLoad;
    Ref r = sp[-1];
    int32_t i = S(sp[0]);
    GSArray* a = ArrayOf(r);
    if (a == nullptr) FAIL(ER_NullArrayReference);
    if (a->elementKind != (refs ? 1 : 0) || i < 0 || static_cast<uint32_t>(i) >= a->count)
        FAIL(ER_ArrayOutOfBounds);
    uint32_t v = a->elements[i];
    if (refs && v != 0) AddReference(v);
    --sp;
    sp[0] = v;
    ReleaseReference(r);
    DISPATCH();
}
op_ArrayStore:
op_ArrayStoreKeep:
op_RefArrayStore:
op_RefArrayStoreKeep : {
    ip = pc - 1;
    uint8_t op = OPCODE();
    bool refs = op >= GSBytecode::kRefArrayStore;
    bool keep = op == GSBytecode::kArrayStoreKeep || op == GSBytecode::kRefArrayStoreKeep;
    Ref r = sp[-2];
    int32_t i = S(sp[-1]);
    uint32_t v = sp[0];
    GSArray* a = ArrayOf(r);
    if (a == nullptr) FAIL(ER_NullArrayReference);
    if (a->elementKind != (refs ? 1 : 0) || i < 0 || static_cast<uint32_t>(i) >= a->count)
        FAIL(ER_ArrayOutOfBounds);
    if (refs) {
        if (keep && v != 0) AddReference(v);
        StoreReference(a->elements[i], v);
    } else {
        a->elements[i] = v;
    }
    sp -= 2;
    if (keep)
        sp[0] = v;
    else
        --sp;
    ReleaseReference(r);
    DISPATCH();
}
op_ArrayRange:
op_RefArrayRange : {
    ip = pc - 1;
    bool refs = OPCODE() == GSBytecode::kRefArrayRange;
    Ref r = sp[-2];
    int32_t from = S(sp[-1]);
    int32_t to = S(sp[0]);
    GSArray* a = ArrayOf(r);
    if (a == nullptr) FAIL(ER_NullArrayReference);
    if (a->elementKind != (refs ? 1 : 0)) FAIL(ER_ArrayOutOfBounds);
    st.top = sp;
    Ref out = GSArray::Make(st.CurrentContext(), a->elementKind);
    if (out == 0) FAIL(ER_ArrayOutOfBounds);
    bool ok = ArrayOf(out)->CopyRange(a, from, to);
    sp -= 2;
    sp[0] = out;
    ReleaseReference(r);
    if (!ok) FAIL(ER_ArrayOutOfBounds);
    DISPATCH();
}
op_ArrayRangeStore:
op_ArrayRangeStoreKeep:
op_RefArrayRangeStore:
op_RefArrayRangeStoreKeep : {
    ip = pc - 1;
    uint8_t op = OPCODE();
    bool refs = op >= GSBytecode::kRefArrayRangeStore;
    bool keep = op == GSBytecode::kArrayRangeStoreKeep || op == GSBytecode::kRefArrayRangeStoreKeep;
    Ref r = sp[-3];
    int32_t from = S(sp[-2]);
    int32_t to = S(sp[-1]);
    Ref other = sp[0];
    GSArray* a = ArrayOf(r);
    if (a == nullptr) FAIL(ER_NullArrayReference);
    if (a->elementKind != (refs ? 1 : 0)) FAIL(ER_ArrayOutOfBounds);
    GSArray* o = ArrayOf(other);
    if (other != 0 && (o == nullptr || o->elementKind != a->elementKind)) FAIL(ER_ArrayOutOfBounds);
    bool ok = a->Splice(from, to, o);
    sp -= 3;
    sp[0] = keep ? other : 0;
    ReleaseReference(r);
    if (!keep) {
        --sp;
        ReleaseReference(other);
    }
    if (!ok) FAIL(ER_ArrayOutOfBounds);
    DISPATCH();
}
    // --- strings ------------------------------------------------------------------------
op_NewString : {
    ip = pc - 1;
    st.top = sp;
    Ref s = GSString::Make("");
    if (s == 0) FAIL(ER_StringOutOfBounds);
    *++sp = s;
    DISPATCH();
}
op_LoadString : {
    ip = pc - 1;
    uint16_t index = U16(pc);
    pc += 2;
    const GSLibrary* lib = cur->fn->owner != nullptr ? cur->fn->owner->library : nullptr;
    if (lib == nullptr || index >= lib->strings.size()) FAIL(ER_IllegalInstruction);
    st.top = sp;
    Ref s = GSString::Make(lib->strings[index]);
    if (s == 0) FAIL(ER_StringOutOfBounds);
    *++sp = s;
    DISPATCH();
}
op_IntToString:
op_BoolToString:
op_FloatToString : {
    ip = pc - 1;
    uint8_t op = OPCODE();
    uint32_t a = sp[0];
    Ref s;
    {  // the text ends before the next dispatch, which may not leave a live std::string's scope
        std::string text = op == GSBytecode::kIntToString ? std::to_string(S(a))
                           : op == GSBytecode::kBoolToString
                               ? std::string(a != 0 ? "true" : "false")
                               : FloatText(F(a));
        st.top = sp;
        s = GSString::Make(text);
    }
    if (s == 0) FAIL(ER_StringOutOfBounds);
    sp[0] = s;
    DISPATCH();
}
op_StringCopy : {
    ip = pc - 1;
    Ref r = sp[0];
    st.top = sp;
    const GSString* from = StringOf(r);
    if (r != 0 && from == nullptr) FAIL(ER_NullStringReference);
    Ref s = GSString::Make(from != nullptr ? std::string_view(from->text) : std::string_view());
    if (s == 0) FAIL(ER_StringOutOfBounds);
    sp[0] = s;
    ReleaseReference(r);
    DISPATCH();
}
op_StringLength : {
    ip = pc - 1;
    Ref r = sp[0];
    const GSString* str = StringOf(r);
    if (str == nullptr) FAIL(ER_NullStringReference);
    sp[0] = static_cast<uint32_t>(str->text.size());
    ReleaseReference(r);
    DISPATCH();
}
op_StringLoadChar : {
    ip = pc - 1;
    Ref r = sp[-1];
    int32_t i = S(sp[0]);
    GSString* str = StringOf(r);
    if (str == nullptr) FAIL(ER_NullStringReference);
    const std::string& t = str->text;
    if (i < 0 || static_cast<size_t>(i) >= t.size()) FAIL(ER_StringOutOfBounds);
    --sp;
    sp[0] = static_cast<uint8_t>(t[static_cast<size_t>(i)]);
    ReleaseReference(r);
    DISPATCH();
}
op_StringStoreChar:
op_StringStoreCharKeep : {
    ip = pc - 1;
    bool keep = OPCODE() == GSBytecode::kStringStoreCharKeep;
    Ref r = sp[-2];
    int32_t i = S(sp[-1]);
    uint32_t v = sp[0];
    GSString* str = StringOf(r);
    if (str == nullptr) FAIL(ER_NullStringReference);
    std::string& t = str->text;
    if (i < 0 || static_cast<size_t>(i) >= t.size()) FAIL(ER_StringOutOfBounds);
    t[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    sp -= 2;
    if (keep)
        sp[0] = v;
    else
        --sp;
    ReleaseReference(r);
    DISPATCH();
}
op_Substring : {
    ip = pc - 1;
    Ref r = sp[-2];
    int32_t from = S(sp[-1]);
    int32_t to = S(sp[0]);
    GSString* str = StringOf(r);
    if (str == nullptr) FAIL(ER_NullStringReference);
    const std::string& t = str->text;
    int64_t length = static_cast<int64_t>(t.size());
    int64_t f = from < 0 ? 0 : from;
    int64_t e = to < 0 ? length : to;
    if (f > length || e > length || e < f) FAIL(ER_StringOutOfBounds);
    st.top = sp;
    Ref s = GSString::Make(
        std::string_view(t).substr(static_cast<size_t>(f), static_cast<size_t>(e - f)));
    if (s == 0) FAIL(ER_StringOutOfBounds);
    sp -= 2;
    sp[0] = s;
    ReleaseReference(r);
    DISPATCH();
}
op_StringRangeStore:
op_StringRangeStoreKeep : {
    ip = pc - 1;
    bool keep = OPCODE() == GSBytecode::kStringRangeStoreKeep;
    Ref r = sp[-3];
    int32_t from = S(sp[-2]);
    int32_t to = S(sp[-1]);
    Ref other = sp[0];
    GSString* s = StringOf(r);
    if (s == nullptr) FAIL(ER_NullStringReference);
    int64_t length = static_cast<int64_t>(s->text.size());
    if (from > length || to > length || (to >= 0 && from >= 0 && to < from))
        FAIL(ER_StringOutOfBounds);
    const GSString* o = StringOf(other);
    if (other != 0 && o == nullptr) FAIL(ER_NullStringReference);
    if (!s->Splice(from, to, o)) FAIL(ER_StringOutOfBounds);
    sp -= 3;
    sp[0] = keep ? other : 0;
    ReleaseReference(r);
    if (!keep) {
        --sp;
        ReleaseReference(other);
    }
    DISPATCH();
}
op_StringCompare : {
    ip = pc - 1;
    Ref a = sp[-1];
    Ref b = sp[0];
    const GSString* sa = StringOf(a);
    const GSString* sb = StringOf(b);
    if ((a != 0 && sa == nullptr) || (b != 0 && sb == nullptr)) FAIL(ER_NullStringReference);
    const std::string* ta = sa != nullptr ? &sa->text : nullptr;
    const std::string* tb = sb != nullptr ? &sb->text : nullptr;
    int32_t c;
    if (ta != nullptr && tb != nullptr) {
        int k = ta->compare(*tb);
        c = k < 0 ? -1 : (k > 0 ? 1 : 0);
    } else {
        bool ha = ta != nullptr && !ta->empty();
        bool hb = tb != nullptr && !tb->empty();
        c = hb && !ha ? -1 : (ha && !hb ? 1 : 0);
    }
    --sp;
    sp[0] = I(c);
    ReleaseReference(a);
    ReleaseReference(b);
    DISPATCH();
}
op_StringConcat : {
    ip = pc - 1;
    Ref a = sp[-1];
    Ref b = sp[0];
    Ref out;
    const GSString* sa = StringOf(a);
    const GSString* sb = StringOf(b);
    if ((a != 0 && sa == nullptr) || (b != 0 && sb == nullptr)) FAIL(ER_NullStringReference);
    if (a != 0 && b != 0) {
        const std::string& ta = sa->text;
        const std::string& tb = sb->text;
        if (ta.size() + tb.size() > GSString::kMaxLength) FAIL(ER_StringOutOfBounds);
        std::string joined;
        joined.reserve(ta.size() + tb.size());
        joined.append(ta).append(tb);
        st.top = sp;
        out = GSString::Make(joined);
        if (out == 0) FAIL(ER_StringOutOfBounds);
        ReleaseReference(a);
        ReleaseReference(b);
    } else if (a != 0 || b != 0) {
        out = a != 0 ? a : b;
    } else {
        st.top = sp;
        out = GSString::Make("");
        if (out == 0) FAIL(ER_StringOutOfBounds);
    }
    --sp;
    sp[0] = out;
    DISPATCH();
}
    // --- classes, objects and references ------------------------------------------------
op_IsClass:
op_NewObject:
op_StaticObject:
op_Cast : {
    ip = pc - 1;
    uint8_t op = OPCODE();
    uint16_t index = U16(pc);
    pc += 2;
    const GSLibrary* lib = cur->fn->owner != nullptr ? cur->fn->owner->library : nullptr;
    GSClass* cls =
        (lib != nullptr && index < lib->classTable.size()) ? lib->classTable[index] : nullptr;
    if (cls == nullptr) FAIL(ER_LinkError);
    if (op == GSBytecode::kIsClass) {  // true for the class or one derived from it
        GSScriptInstance* h = LiveHeader(sp[0]);
        if (h == nullptr) FAIL(ER_NullReference);
        Ref r = sp[0];
        sp[0] = (h->cls != nullptr && h->cls->PartOf(cls) >= 0) ? 1 : 0;
        ReleaseReference(r);
    } else if (op == GSBytecode::kNewObject) {
        static const Kiv::PString kGameObject("GameObject");
        st.top = sp;
        GSContext* ctx = st.CurrentContext();
        const bool game = cls->IsNamed(kGameObject);
        GSObject* object = game ? new (std::nothrow) GSGameObject() : new (std::nothrow) GSObject();
        if (object == nullptr) FAIL(ER_ClassCreateError);
        HAND_OVER_COUNT();  // the constructors run nested
        const bool made = object->Instantiate(cls, ctx);
        TAKE_BACK_COUNT();
        if (!made) {
            delete object;
            FAIL(ER_ClassCreateError);
        }
        // A game object made by a script takes part in its context's messaging at once.
        if (game && ctx != nullptr && ctx->router != nullptr)
            ctx->router->AddNode(static_cast<GSGameObject*>(object));
        *++sp = object->instance;
    } else if (op == GSBytecode::kStaticObject) {
        st.top = sp;
        GSContext* ctx = st.CurrentContext();
        HAND_OVER_COUNT();  // a static object made now runs its constructors nested
        GSObject* object = ctx != nullptr ? ctx->GetStaticObject(cls) : nullptr;
        TAKE_BACK_COUNT();
        Ref r = object != nullptr ? GetClassData(GetHeader(object->instance), cls) : 0;
        if (r != 0) AddReference(r);
        *++sp = r;
    } else {
        Ref r = sp[0];
        if (r != 0) {
            GSScriptInstance* h = LiveHeader(r);
            if (h == nullptr) FAIL(ER_NullReference);
            Ref part = GetClassData(h, cls);
            if (part == 0) ReleaseReference(r);
            sp[0] = part;
        }
    }
    DISPATCH();
}
op_RefCompare : {
    ip = pc - 1;
    Ref a = sp[-1];
    Ref b = sp[0];
    GSScriptInstance* ha = LiveHeader(a);
    GSScriptInstance* hb = LiveHeader(b);
    if ((a != 0 && ha == nullptr) || (b != 0 && hb == nullptr)) FAIL(ER_NullReference);
    bool differ = ha != hb;
    --sp;
    sp[0] = differ ? 1 : 0;
    ReleaseReference(a);
    ReleaseReference(b);
    DISPATCH();
}
op_IsNull:
op_IsNotNull : {
    ip = pc - 1;
    Ref r = sp[0];
    sp[0] = (OPCODE() == GSBytecode::kIsNull) == (r == 0) ? 1 : 0;
    ReleaseReference(r);
    DISPATCH();
}
// --- calls --------------------------------------------------------------------------
// Each form of a call names what its caller was verified with; the body is one.
#define CALL_FORM(label, result, plain)     \
    label:                                  \
    ip = pc - 1;                            \
    expect = GSBytecode::RunChecks::result; \
    passesPlain = (plain);                  \
    filling = nullptr;                      \
    goto call;
op_Call:
op_CallNative:
    ip = pc - 1;
    CALL_FORM(op_CallInherited, kAnyResult, false)
    CALL_FORM(fused_CallExpectNone, kNoResult, false)
    CALL_FORM(fused_CallExpectPlain, kPlainResult, false)
    CALL_FORM(fused_CallExpectReference, kReferenceResult, false)
    CALL_FORM(fused_CallAnyPassingPlain, kAnyResult, true)
    CALL_FORM(fused_CallExpectNonePassingPlain, kNoResult, true)
    CALL_FORM(fused_CallExpectPlainPassingPlain, kPlainResult, true)
    CALL_FORM(fused_CallExpectReferencePassingPlain, kReferenceResult, true)
#undef CALL_FORM
// Into a script callee whose frame is laid out: the caller stays in its entry for the return,
// and the callee's `this` is the checked header `h`'s part. A run deeper than the entries keeps
// the newer half; the older ones are found again by their records when returned to.
#define ENTER_CALLEE(callee_, locals_, record_)                              \
    do {                                                                     \
        if (cur == active + (kActive - 1)) [[unlikely]] {                    \
            std::copy(active + kActive / 2, active + kActive, active);       \
            cur -= kActive / 2;                                              \
        }                                                                    \
        GSFunction* const entered = (callee_);                               \
        ++cur;                                                               \
        *cur = {entered, h, entered->dispatch.data(), (locals_), (record_)}; \
        locals = cur->locals;                                                \
        pc = cur->code;                                                      \
        mark = pc;                                                           \
        DISPATCH();                                                          \
    } while (false)
    // A call site of verified code: the object's class and method table are those the site
    // resolved its callee for, so the callee and its shape are as they were checked then; the
    // frame is laid out here. Anything else is resolved by the general form, which keeps it.
fused_CallSite : {
    ip = pc - 1;
    const Ref object = sp[I16(pc)];
    held = cur->self != nullptr && object == locals[0] ? cur->self : LiveHeader(object);
}
    // `held`: the live header of the object called on, null when it has none.
call_site : {
    GSFunction::CallSite& site = cur->fn->callSites[U16(pc + 2)];
    const int32_t offset = I16(pc);
    Ref object = sp[offset];
    GSScriptInstance* const h = held;
    if (h == nullptr) {
        pc += 4;
        FAIL(ER_NullReference);
    }
    if (h->cls == nullptr || h->cls->serial != site.classSerial ||
        (site.virtualCall && RefWords(object)[1] != site.tableWord)) [[unlikely]] {
        expect = site.expect;
        passesPlain = site.passesPlain;
        filling = &site;
        goto call;
    }
    GSFunction* const callee = site.callee;
    pc += 4;
    COUNT_OR_TIME_OUT();
    sp[offset] = h->PrimaryRef() + site.thisOffset;
    const auto returnOffset = static_cast<uint32_t>(pc - cur->code);
    if (int64_t{callee->needed} > stackEnd - sp) [[unlikely]] {
        st.top = sp;
        st.PushFrame(callee, returnOffset);  // refuses it, with the report
        FAIL(ER_StackOverflow);
    }
    uint32_t* const frameLocals = sp + offset;
    const uint32_t localWords = callee->topAdvance - 4;
    for (uint32_t k = 1; k <= localWords; ++k)
        sp[k] = 0;
    uint32_t* const record = sp + localWords + 1;
    uint32_t* const buffer = st.buffer;
    record[0] = callee->handle;
    record[1] = returnOffset;
    record[2] = static_cast<uint32_t>(cur->record - buffer) + 1;
    record[3] = static_cast<uint32_t>(frameLocals - buffer);
    st.frame = record;
    sp = record + 3;
    ENTER_CALLEE(callee, frameLocals, record);
}
call : {
    uint8_t op = OPCODE();
    int32_t offset = I16(pc);
    // A call site's number stands in its dispatch bytes; the method slot is the code's.
    uint16_t slot = U16(cur->fn->code + (pc - cur->code) + 2);
    pc += 4;
    if (offset > 0 || sp + offset <= st.frame + 3) FAIL(ER_IllegalInstruction);
    Ref object = sp[offset];
    // A word equal to the frame's checked `this` names the same live instance.
    GSScriptInstance* h =
        cur->self != nullptr && object == locals[0] ? cur->self : LiveHeader(object);
    if (h == nullptr) FAIL(ER_NullReference);
    GSFunction* callee;
    int32_t base;
    if (op == GSBytecode::kCallInherited) {
        // The inherited version: the function the library's function table names.
        const GSLibrary* lib = cur->fn->owner != nullptr ? cur->fn->owner->library : nullptr;
        if (lib == nullptr || slot >= lib->functionTable.size()) FAIL(ER_NullReference);
        callee = lib->functionTable[slot];
        int32_t part = h->cls != nullptr ? h->cls->PartOf(callee->owner) : -1;
        if (part < 0) FAIL(ER_NullReference);
        base = part;
    } else {
        const GSMethodEntry* e = VirtualEntry(h, object, slot);
        if (e == nullptr) FAIL(ER_NullReference);
        callee = e->function;
        base = e->baseOffset;
    }
    // The caller's code was verified with the callee's words and result the image showed; a
    // callee of another shape would leave the stack other than the verifier counted it.
    if (callee->params != static_cast<uint32_t>(1 - offset) ||
        callee->IsNative() != (op == GSBytecode::kCallNative) ||
        (expect != GSBytecode::RunChecks::kAnyResult && callee->Result() != expect))
        FAIL(ER_IllegalInstruction);
    // A plain word handed to a reference parameter would be released by a frame that never
    // held it.
    if (passesPlain && (callee->referenceParameters != 0 || callee->params > 65) &&
        PassesPlainToReference(*cur->fn, static_cast<uint32_t>(ip - cur->code), *callee))
        FAIL(ER_IllegalInstruction);
    COUNT_OR_TIME_OUT();
    // `this` becomes the object's part of the callee's class; the count is the caller's.
    sp[offset] = h->PrimaryRef() + 4 * static_cast<uint32_t>(base);
    st.top = sp;
    uint32_t returnOffset = static_cast<uint32_t>(pc - cur->code);
    if (!st.PushFrame(callee, returnOffset)) FAIL(ER_StackOverflow);
    // Before a call site may keep the callee.
    if (!callee->IsNative()) MakeDispatchBytes(*callee);
    if (filling != nullptr) {
        if (KeepsLeanFrame(*callee)) {
            filling->classSerial = h->cls->serial;
            filling->tableWord = op == GSBytecode::kCall ? RefWords(object)[1] : 0;
            filling->thisOffset = 4 * static_cast<uint32_t>(base);
            filling->callee = callee;
        }
        filling = nullptr;
    }
    if (op != GSBytecode::kCallNative) {
        sp = st.top;
        if (callee->verified != kVerified) {
            rs.byteCounter = counted;  // counted above
            return {kOtherKind, 0, callee};
        }
        ENTER_CALLEE(callee, st.Locals(), st.frame);
    }
    // A native: called and its frame popped at once.
    mark = pc;
    GSNativeFunction* binding = callee->native;
    HAND_OVER_COUNT();
    const bool called = binding != nullptr && binding->Call(GetOwner(st.Locals()[0]), st);
    TAKE_BACK_COUNT();
    if (!called) {
        sp = st.top;
        FAIL(ER_NativeCallError);  // the failure exit unwinds the native's frame with the rest
    }
    bool ok = callee->ReturnsValue() ? st.ReturnValue(true) : st.PopFrame();
    sp = st.top;
    if (!ok) FAIL(ER_StackReturnError);
    if (thread.state == GSThread::kWaiting) {
        thread.resumeOffset = static_cast<uint32_t>(pc - cur->code);
        result = ER_Blocked;
        goto done;
    }
    if (thread.state == GSThread::kFinished) FAIL(ER_Exception);
    DISPATCH();
}
op_CallThread : {
    ip = pc - 1;
    int32_t offset = I16(pc);
    pc += 4;
    if (offset > 0 || sp + offset <= st.frame + 3) FAIL(ER_IllegalInstruction);
    Ref object = sp[offset];
    GSScriptInstance* h = LiveHeader(object);
    if (h == nullptr) FAIL(ER_NullReference);
    auto* game = dynamic_cast<GSGameObject*>(h->owner);
    if (game == nullptr || game->router == nullptr) FAIL(ER_ThreadError);
    const GSMethodEntry* e = VirtualEntry(h, object, U16(ip + 3));
    if (e == nullptr) FAIL(ER_NullReference);
    GSFunction* callee = e->function;
    if (callee->params != static_cast<uint32_t>(1 - offset) || callee->IsNative() ||
        PassesPlainToReference(*cur->fn, static_cast<uint32_t>(ip - cur->code), *callee))
        FAIL(ER_IllegalInstruction);
    GSThread* started = game->NewThread();
    if (started == nullptr) FAIL(ER_ThreadError);
    // `this` and the arguments move to the new thread with their counts.
    GSStack& ns = started->stack;
    if (ns.TopIndex() + 1 - int64_t{offset} >= int64_t{ns.capacity}) {
        game->threads.Remove(started);
        delete started;
        FAIL(ER_ThreadError);
    }
    ns.Push(h->PrimaryRef() + 4 * static_cast<uint32_t>(e->baseOffset));
    for (int32_t i = offset + 1; i <= 0; ++i)
        ns.Push(sp[i]);
    if (!ns.PushFrame(callee, 0)) {
        game->threads.Remove(started);
        delete started;  // its reset releases what was moved
        sp += offset - 1;
        FAIL(ER_ThreadError);
    }
    sp += offset - 1;
    DISPATCH();
}
    // --- members ------------------------------------------------------------------------
op_MemberLoad:
op_MemberLoadRef : {
    ip = pc - 1;
    bool refs = OPCODE() == GSBytecode::kMemberLoadRef;
    uint16_t member = U16(pc);
    pc += 2;
    Ref r = sp[0];
    if (r == 0) FAIL(ER_NullReference);
    uint32_t* w = refs ? MemberWord(r, member, true) : MemberWordAnyKind(r, member);
    if (w == nullptr) FAIL(ER_IllegalInstruction);
    uint32_t v = *w;
    if (refs && v != 0) AddReference(v);
    sp[0] = v;
    ReleaseReference(r);
    DISPATCH();
}
op_MemberStore:
op_MemberStoreKeep:
op_MemberStoreRef:
op_MemberStoreRefKeep : {
    ip = pc - 1;
    uint8_t op = OPCODE();
    bool refs = op >= GSBytecode::kMemberStoreRef;
    bool keep = op == GSBytecode::kMemberStoreKeep || op == GSBytecode::kMemberStoreRefKeep;
    uint16_t member = U16(pc);
    pc += 2;
    Ref r = sp[-1];
    uint32_t v = sp[0];
    if (r == 0) FAIL(ER_NullReference);
    uint32_t* w = MemberWord(r, member, refs);
    if (w == nullptr) FAIL(ER_IllegalInstruction);
    if (refs) {
        if (keep && v != 0) AddReference(v);
        StoreReference(*w, v);
    } else {
        *w = v;
    }
    --sp;
    if (keep)
        sp[0] = v;
    else
        --sp;
    ReleaseReference(r);
    DISPATCH();
}
op_ThisLoad:
op_ThisLoadRef : {
    ip = pc - 1;
    bool refs = OPCODE() == GSBytecode::kThisLoadRef;
    uint16_t member = U16(pc);
    pc += 2;
    uint32_t* w = refs ? MemberWordIn(SELF(), locals[0], member, true)
                       : MemberWordAnyKindIn(SELF(), locals[0], member);
    if (w == nullptr) FAIL(ER_IllegalInstruction);
    uint32_t v = *w;
    if (refs && v != 0) AddReference(v);
    *++sp = v;
    DISPATCH();
}
op_ThisStore:
op_ThisStoreRef:
op_ThisStoreKeep:
op_ThisStoreRefKeep : {
    ip = pc - 1;
    uint8_t op = OPCODE();
    bool refs = op == GSBytecode::kThisStoreRef || op == GSBytecode::kThisStoreRefKeep;
    bool keep = op >= GSBytecode::kThisStoreKeep;
    uint16_t member = U16(pc);
    pc += 2;
    uint32_t v = sp[0];
    uint32_t* w = MemberWordIn(SELF(), locals[0], member, refs);
    if (w == nullptr) FAIL(ER_IllegalInstruction);
    if (refs) {
        if (keep && v != 0) AddReference(v);
        StoreReference(*w, v);
    } else {
        *w = v;
    }
    if (!keep) --sp;
    DISPATCH();
}
    // --- returns ------------------------------------------------------------------------
    // The frame of `fn` stands as its code left it, one result word above the record or none:
    // popped here, `locals` being its locals. Anything else goes the general way below, which
    // fails it.
op_ReturnValue:
op_ReturnRef:
    ip = pc - 1;
    popped = st.frame;
    if (popped == nullptr || sp != popped + 4) [[unlikely]]
        goto return_general;
    {
        const uint32_t word = *sp;
        counted += static_cast<uint64_t>(pc - mark);
        st.ReleaseLocals(locals, *cur->fn, cur->self);
        sp = locals;
        *sp = word;
    }
    goto return_to_caller;
op_Return:
    ip = pc - 1;
    popped = st.frame;
    if (popped == nullptr || sp != popped + 3) [[unlikely]]
        goto return_general;
    counted += static_cast<uint64_t>(pc - mark);
    st.ReleaseLocals(locals, *cur->fn, cur->self);
    sp = locals - 1;
return_to_caller : {
    back = popped[1];
    st.returnOffset = back;
    // Verified code cannot write a frame record: the caller's is the one its entry holds.
    if (kVerified && cur != active) [[likely]] {
        --cur;
        st.frame = cur->record;
        goto caller_entered;
    }
    const uint32_t previous = popped[2];
    if (previous == 0) {
        st.frame = nullptr;
        cur->self = nullptr;
        thread.state = GSThread::kFinished;
        mark = pc;
        result = ER_Done;
        goto done;
    }
    st.frame = st.buffer + (previous - 1);
    goto enter_caller;
}
return_general : {
    counted += static_cast<uint64_t>(pc - mark);
    st.top = sp;
    // `cur->fn` is the function of the frame being popped.
    bool ok = OPCODE() == GSBytecode::kReturn ? st.PopFrame(cur->fn, cur->self)
                                              : st.ReturnValue(false, cur->fn, cur->self);
    cur->self = nullptr;
    sp = st.top;
    if (!ok) {
        mark = pc;
        FAIL(ER_StackReturnError);
    }
    if (st.frame == nullptr) {
        thread.state = GSThread::kFinished;
        mark = pc;
        result = ER_Done;
        goto done;
    }
    back = st.returnOffset;
}
    // Into the caller of the frame just popped, whose record is st.frame, at `back`.
enter_caller:
    if (cur != active) [[likely]] {
        // The caller's `this` stayed as it was checked: its frame held it all along; and
        // nothing it called could move its locals or its dispatch bytes.
        --cur;
    } else {
        GSFunction* const caller = st.FrameFunction(st.frame);
        if (caller == nullptr) {
            cur->fn = nullptr;  // the failure names no function, at the return's offset
            mark = pc;
            FAIL(ER_NoStackFrame);
        }
        if (caller->verified != kVerified) {
            st.top = sp;
            rs.byteCounter = counted;  // counted above
            return {kOtherKind, back, caller};
        }
        MakeDispatchBytes(*caller);  // a frame pushed from native code may not have run yet
        *cur = {caller, nullptr, caller->dispatch.data(), st.FrameLocals(st.frame), st.frame};
    }
caller_entered:
    locals = cur->locals;
    pc = cur->code + back;
    mark = pc;
    DISPATCH();
    // --- waiting and switching -----------------------------------------------------------
op_Wait : {
    ip = pc - 1;
    const uint16_t n = U16(pc);
    const uint8_t* names = pc + 2;
    const uint8_t* targets = names + 4 * size_t{n};
    GSGameObject* game = MessagingObjectOf(thread);
    if (game == nullptr || thread.IsStatic()) FAIL(ER_ThreadError);
    const GSLibrary* lib = cur->fn->owner != nullptr ? cur->fn->owner->library : nullptr;
    if (lib == nullptr) FAIL(ER_IllegalInstruction);
    DropWaitFilters(thread);
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t majorIndex = U16(names + 4 * size_t{i});
        const uint16_t minorIndex = U16(names + 4 * size_t{i} + 2);
        if (majorIndex >= lib->strings.size() || minorIndex >= lib->strings.size()) {
            DropWaitFilters(thread);
            FAIL(ER_IllegalInstruction);
        }
        GSThread::WaitFilter f;
        f.major = game->router->GetMessageId(lib->strings[majorIndex].c_str());
        f.minor = game->router->GetMessageId(lib->strings[minorIndex].c_str());
        f.offset = U32(targets + 4 * size_t{i});
        thread.filters.push_back(f);
        game->router->Subscribe(game, f.major);
    }
    pc = targets + 4 * size_t{n};
    thread.resumeOffset = static_cast<uint32_t>(pc - cur->code);
    thread.state = GSThread::kWaiting;
    st.top = sp;
    DispatchQueued(thread);  // a message already queued wakes it for its next update
    sp = st.top;
    result = ER_Blocked;
    goto done;
}
op_Switch : {
    ip = pc - 1;
    uint16_t n = U16(pc);
    const uint8_t* values = pc + 2;
    const uint8_t* targets = values + 4 * size_t{n};
    int32_t a = S(*sp--);
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        int32_t v = S(U32(values + 4 * size_t{mid}));
        if (v < a)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < n && S(U32(values + 4 * size_t{lo})) == a) JUMP(U32(targets + 4 * size_t{lo}));
    JUMP(U32(targets + 4 * size_t{n}));
}
op_IsNotZero:
    ip = pc - 1;
    sp[0] = sp[0] != 0 ? 1 : 0;
    DISPATCH();

    // --- fused forms: pc stands just past the first instruction's opcode byte -------------
    // A compare and the jz on its result: `left` against `right`, the jz `jz` bytes past pc
    // (counted as its own form counts it), the next instruction `past` bytes past pc.
#define COMPARE_THEN_JUMP(t, left, right, jz, past)            \
    {                                                          \
        int32_t c = GSBytecode::IntCompare(S(left), S(right)); \
        if (!Test<GSBytecode::k##t>(c)) {                      \
            ip = pc + (jz);                                    \
            pc = ip + 1;                                       \
            JUMP(U32(pc));                                     \
        }                                                      \
        pc += (past);                                          \
        DISPATCH();                                            \
    }
#define CMP_JUMP(form, t, left, right, jz, past)    \
    fused_##form##_##t : {                          \
        ip = pc - 1;                                \
        COMPARE_THEN_JUMP(t, left, right, jz, past) \
    }
#define CMP_CONST_JUMP(t) CMP_JUMP(CmpConstJump, t, locals[U16(pc)], U32(pc + 3), 9, 14)
#define CMP_LOCAL_JUMP(t) CMP_JUMP(CmpLocalJump, t, locals[U16(pc)], locals[U16(pc + 3)], 7, 12)
#define CONST_CMP_JUMP(t) CMP_JUMP(ConstCmpJump, t, *sp--, U32(pc), 6, 11)
    GS_FUSED_TESTS(CMP_CONST_JUMP)
    GS_FUSED_TESTS(CMP_LOCAL_JUMP)
    GS_FUSED_TESTS(CONST_CMP_JUMP)
#undef ENTER_CALLEE
#undef CMP_CONST_JUMP
#undef CMP_LOCAL_JUMP
#undef CONST_CMP_JUMP
#undef CMP_JUMP
    // A loop's step and its way back to a head that tests a local below a constant or a local:
    // the jmp `at` bytes past pc taken as its own form takes it, then the head's test run there
    // as the head's form runs it.
#define BACK_TO_HEAD(at, right, jz, past) \
    ip = pc + (at);                       \
    pc = ip + 1;                          \
    COUNT_OR_TIME_OUT();                  \
    pc = cur->code + U32(pc);             \
    mark = pc;                            \
    ip = pc++;                            \
    COMPARE_THEN_JUMP(TestBelow, locals[U16(pc)], right, jz, past)
#define LOOP_HEAD_FORMS(name, at, step)              \
    fused_##name##BelowConst : {                     \
        ip = pc - 1;                                 \
        step;                                        \
        BACK_TO_HEAD(at, U32(pc + 3), 9, 14)         \
    }                                                \
    fused_##name##BelowLocal : {                     \
        ip = pc - 1;                                 \
        step;                                        \
        BACK_TO_HEAD(at, locals[U16(pc + 3)], 7, 12) \
    }
#define STEP_BY_ONE locals[U16(pc)] = I(GSBytecode::IntAdd(S(locals[U16(pc)]), 1))
    LOOP_HEAD_FORMS(LocalPostIncrementJump, 8, STEP_BY_ONE)
    LOOP_HEAD_FORMS(LocalIncrementJump, 6, STEP_BY_ONE)
    LOOP_HEAD_FORMS(
        LocalLocalStoreJump, 9,
        locals[U16(pc + 7)] = I(GSBytecode::IntAdd(S(locals[U16(pc)]), S(locals[U16(pc + 3)]))))
#undef STEP_BY_ONE
#undef LOOP_HEAD_FORMS
#undef BACK_TO_HEAD
#undef COMPARE_THEN_JUMP
#define LOCAL_CONST(o)                                                       \
    fused_LocalConst_##o : ip = pc - 1;                                      \
    *++sp = I(Binary<GSBytecode::k##o>(S(locals[U16(pc)]), S(U32(pc + 3)))); \
    pc += 8;                                                                 \
    DISPATCH();
#define LOCAL_LOCAL(o)                                                                      \
    fused_LocalLocal_##o                                                                    \
        : * ++sp = I(Binary<GSBytecode::k##o>(S(locals[U16(pc)]), S(locals[U16(pc + 3)]))); \
    pc += 6;                                                                                \
    DISPATCH();
#define OP_STORE(o)                                                         \
    fused_OpStore_##o : ip = pc - 1;                                        \
    locals[U16(pc + 1)] = I(Binary<GSBytecode::k##o>(S(sp[-1]), S(sp[0]))); \
    sp -= 2;                                                                \
    pc += 3;                                                                \
    DISPATCH();
#define LOAD_OP(o)                                                     \
    fused_LoadOp_##o : ip = pc - 1;                                    \
    sp[0] = I(Binary<GSBytecode::k##o>(S(sp[0]), S(locals[U16(pc)]))); \
    pc += 3;                                                           \
    DISPATCH();
    GS_FUSED_BINARY(LOCAL_CONST)
    GS_FUSED_BINARY(LOCAL_LOCAL)
    GS_FUSED_BINARY(OP_STORE)
    GS_FUSED_BINARY(LOAD_OP)
#undef LOCAL_CONST
#undef LOCAL_LOCAL
#undef OP_STORE
#undef LOAD_OP
    // A local stepped by one; in the post forms the copy the dup makes is popped again, so
    // only the local changes. `past` is the distance from pc to the next instruction.
#define LOCAL_STEP(name, step, past)      \
    fused_##name : {                      \
        ip = pc - 1;                      \
        uint32_t& w = locals[U16(pc)];    \
        w = I(GSBytecode::step(S(w), 1)); \
        pc += past;                       \
        DISPATCH();                       \
    }
    LOCAL_STEP(LocalIncrement, IntAdd, 6)
    LOCAL_STEP(LocalDecrement, IntSubtract, 6)
    LOCAL_STEP(LocalPostIncrement, IntAdd, 8)
    LOCAL_STEP(LocalPostDecrement, IntSubtract, 8)
#undef LOCAL_STEP
    // The same with the jmp that follows, `at` bytes past pc, taken as its own form takes it.
#define LOCAL_STEP_JUMP(name, step, at)   \
    fused_##name : {                      \
        ip = pc - 1;                      \
        uint32_t& w = locals[U16(pc)];    \
        w = I(GSBytecode::step(S(w), 1)); \
        ip = pc + (at);                   \
        pc = ip + 1;                      \
        JUMP(U32(pc));                    \
    }
    LOCAL_STEP_JUMP(LocalIncrementJump, IntAdd, 6)
    LOCAL_STEP_JUMP(LocalDecrementJump, IntSubtract, 6)
    LOCAL_STEP_JUMP(LocalPostIncrementJump, IntAdd, 8)
    LOCAL_STEP_JUMP(LocalPostDecrementJump, IntSubtract, 8)
#undef LOCAL_STEP_JUMP
fused_ConstStore:
    ip = pc - 1;
    locals[U16(pc + 5)] = U32(pc);
    pc += 7;
    DISPATCH();
#define LOCAL_CONST_STORE(o)                                                                     \
    fused_LocalConstStore_##o                                                                    \
        : locals[U16(pc + 9)] = I(Binary<GSBytecode::k##o>(S(locals[U16(pc)]), S(U32(pc + 3)))); \
    pc += 11;                                                                                    \
    DISPATCH();
#define LOCAL_LOCAL_STORE(o)                                                           \
    fused_LocalLocalStore_##o                                                          \
        : locals[U16(pc + 7)] =                                                        \
              I(Binary<GSBytecode::k##o>(S(locals[U16(pc)]), S(locals[U16(pc + 3)]))); \
    pc += 9;                                                                           \
    DISPATCH();
    GS_FUSED_BINARY(LOCAL_CONST_STORE)
    GS_FUSED_BINARY(LOCAL_LOCAL_STORE)
#undef LOCAL_CONST_STORE
#undef LOCAL_LOCAL_STORE
    // The same with the jmp that follows, taken as its own form takes it.
#define STORE_JUMP(form, o, right, store, at)                                                  \
    fused_##form##_##o : {                                                                     \
        ip = pc - 1;                                                                           \
        locals[U16(pc + (store))] = I(Binary<GSBytecode::k##o>(S(locals[U16(pc)]), S(right))); \
        ip = pc + (at);                                                                        \
        pc = ip + 1;                                                                           \
        JUMP(U32(pc));                                                                         \
    }
#define LOCAL_CONST_STORE_JUMP(o) STORE_JUMP(LocalConstStoreJump, o, U32(pc + 3), 9, 11)
#define LOCAL_LOCAL_STORE_JUMP(o) STORE_JUMP(LocalLocalStoreJump, o, locals[U16(pc + 3)], 7, 9)
    GS_FUSED_STEPS(LOCAL_CONST_STORE_JUMP)
    GS_FUSED_STEPS(LOCAL_LOCAL_STORE_JUMP)
#undef LOCAL_CONST_STORE_JUMP
#undef LOCAL_LOCAL_STORE_JUMP
#undef STORE_JUMP
    // An element of the array a local holds, at the index another local holds. The local keeps
    // the array live throughout, so neither the count the loadr would take nor its release is
    // needed; a failure leaves the stack as the array instruction `at` bytes past pc found it,
    // the loadr's count and `pushed` - 1 more words included, and fails there.
    // One unsigned compare holds an index to the count: a negative one reads as past any count.
    static_assert(GSArray::kMaxElements <= uint32_t{INT32_MAX});
#define ARRAY_FORM_FAIL(code_, at, pushed, third) \
    do {                                          \
        const Ref r_ = locals[U16(pc)];           \
        if (r_ != 0) AddReference(r_);            \
        sp[1] = r_;                               \
        sp[2] = locals[U16(pc + 3)];              \
        if ((pushed) == 3) sp[3] = (third);       \
        sp += (pushed);                           \
        ip = pc + (at);                           \
        pc = ip + 1;                              \
        FAIL(code_);                              \
    } while (false)
#define LOCAL_ARRAY_LOAD(name, refs)                                          \
    fused_##name : {                                                          \
        ip = pc - 1;                                                          \
        GSArray* a = arrays.Find(locals[U16(pc)]);                            \
        const int32_t i = S(locals[U16(pc + 3)]);                             \
        if (a == nullptr) ARRAY_FORM_FAIL(ER_NullArrayReference, 5, 2, 0);    \
        if (a->elementKind != (refs) || static_cast<uint32_t>(i) >= a->count) \
            ARRAY_FORM_FAIL(ER_ArrayOutOfBounds, 5, 2, 0);                    \
        const uint32_t v = a->elements[i];                                    \
        if ((refs) && v != 0) AddReference(v);                                \
        *++sp = v;                                                            \
        pc += 6;                                                              \
        DISPATCH();                                                           \
    }
    LOCAL_ARRAY_LOAD(LocalArrayLoad, 0)
    LOCAL_ARRAY_LOAD(LocalRefArrayLoad, 1)
#undef LOCAL_ARRAY_LOAD
    // `at`: the distance from pc to the astore.
#define LOCAL_ARRAY_STORE(name, value, at)                                      \
    fused_##name : {                                                            \
        ip = pc - 1;                                                            \
        GSArray* a = arrays.Find(locals[U16(pc)]);                              \
        const int32_t i = S(locals[U16(pc + 3)]);                               \
        if (a == nullptr) ARRAY_FORM_FAIL(ER_NullArrayReference, at, 3, value); \
        if (a->elementKind != 0 || static_cast<uint32_t>(i) >= a->count)        \
            ARRAY_FORM_FAIL(ER_ArrayOutOfBounds, at, 3, value);                 \
        a->elements[i] = (value);                                               \
        pc += (at) + 1;                                                         \
        DISPATCH();                                                             \
    }
    LOCAL_ARRAY_STORE(LocalArrayStoreConst, U32(pc + 6), 10)
    LOCAL_ARRAY_STORE(LocalArrayStoreLocal, locals[U16(pc + 6)], 8)
#undef LOCAL_ARRAY_STORE
#undef ARRAY_FORM_FAIL
    // The return runs as its own form does, from its own place.
#define OP_RETURN(o)                                           \
    fused_OpReturn_##o : ip = pc - 1;                          \
    sp[-1] = I(Binary<GSBytecode::k##o>(S(sp[-1]), S(sp[0]))); \
    --sp;                                                      \
    ip = pc;                                                   \
    pc = ip + 1;                                               \
    goto op_ReturnValue;
    GS_FUSED_BINARY(OP_RETURN)
#undef OP_RETURN
fused_LoadReturn:
    ip = pc - 1;
    *++sp = locals[U16(pc)];
    ip = pc + 2;
    pc = ip + 1;
    goto op_ReturnValue;

    // Code whose depth the image does not fix is entered here: the top must stand where the
    // code from here on reads nothing below the frame record and pushes nothing past the
    // function's words.
fused_Checkpoint : {
    ip = pc - 1;
    const uint32_t at = static_cast<uint32_t>(ip - cur->code);
    const auto& bounds = cur->fn->bounds;
    auto it = std::lower_bound(
        bounds.begin(), bounds.end(), at,
        [](const GSFunction::StackBound& b, uint32_t offset) { return b.offset < offset; });
    const int64_t depth = sp - (st.frame + 3);
    if (it == bounds.end() || it->offset != at || depth < it->low || depth > it->high)
        FAIL(ER_IllegalInstruction);
    goto* handlers[it->form];
}
    // The same where the bound's number stands in the dispatch bytes of the operands.
fused_CheckpointAt : {
    ip = pc - 1;
    const GSFunction::StackBound& bound =
        cur->fn->bounds[cur->fn->boundAt[static_cast<size_t>(ip - cur->code)]];
    const int64_t depth = sp - (st.frame + 3);
    if (depth < bound.low || depth > bound.high) FAIL(ER_IllegalInstruction);
    goto* handlers[bound.form];
}

op_illegal:
    ip = pc - 1;
    FAIL(ER_IllegalInstruction);

fail:
done:
    st.top = sp;
    rs.byteCounter = counted + static_cast<uint64_t>(pc - mark);
    return {result, static_cast<uint32_t>(ip - cur->code), cur->fn};

#undef DISPATCH
#undef FAIL
#undef COUNT_OR_TIME_OUT
#undef HAND_OVER_COUNT
#undef TAKE_BACK_COUNT
#undef SELF
#undef OPCODE
#undef JUMP
#undef BINARY_INT
#undef BINARY_FLOAT
#undef POP_JUMP_IF
#undef TEST_TOP
}

}  // namespace

RunResult Dispatch(GSThread& thread, RunState& rs) {
    GSStack& st = thread.stack;
    if (st.frame == nullptr) return {ER_NoStackFrame, 0, nullptr};
    GSFunction* fn = st.FrameFunction(st.frame);
    if (fn == nullptr) return {ER_NoStackFrame, 0, nullptr};
    if (st.Locals()[0] == 0) return {ER_NullReference, thread.resumeOffset, fn};
    if (thread.resumeOffset >= fn->codeSize)
        return {ER_IllegalInstruction, thread.resumeOffset, fn};
    uint32_t offset = thread.resumeOffset;
    for (;;) {
        const RunResult run =
            fn->verified ? Run<true>(thread, rs, fn, offset) : Run<false>(thread, rs, fn, offset);
        if (run.result != kOtherKind) return run;
        fn = run.function;
        offset = run.offset;
    }
}

}  // namespace GSRuntime
