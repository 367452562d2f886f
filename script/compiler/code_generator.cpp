// The code generator's walk: declarations, statements and expressions of the checked tree
// become instructions. Operand chains (the comma operator) are generated element by element;
// the last one is the value. Every 16-bit operand is checked against what the library format
// can hold, so nothing is ever cut short.
#include "script/compiler/code_generator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "script/compiler/label_table.h"

namespace GSCompiler {

namespace {

using namespace GSBytecode;
using BOp = GSBytecode::Op;

// The static type of a value, with the class name when it is an object. Convert takes it as both
// source and target, and a target of kNone asks for no conversion at all.
struct TypeOf {
    uint32_t type = Type::kNone;
    const char* className = nullptr;
};

// A null node yields type kNone with no class, and Convert accepts that as a target without
// emitting anything.
TypeOf TypeOfNode(const SyntaxNode* n) {
    return n == nullptr ? TypeOf{} : TypeOf{n->type, n->className};
}

// Only expression nodes match, so a declaration or statement whose kind number happens to be equal
// does not.
bool IsExpr(const SyntaxNode* n, uint32_t kind) {
    return n != nullptr && n->category == Category::kExpression && n->kind == kind;
}

// `sub` holds the operator code of an operator expression, so this is false for every other
// expression kind.
bool IsOperator(const SyntaxNode* n, int32_t op) {
    return IsExpr(n, Expr::kOperator) && n->sub == op;
}

// "object" as a class name names no class.
const char* ClassName(const char* name) {
    // A null result means "any object". Convert emits no cast toward it, and On casts a message
    // only when a real class is named.
    return name == nullptr || std::strcmp(name, "object") == 0 ? nullptr : name;
}

// An array type is its element type plus kArrayStep, so subtracting the step gives the element
// type. Arrays of references get the Ref variants of load, store, range and new.
bool IsReferenceElementArray(uint32_t arrayType) {
    return IsArrayType(arrayType) && IsReferenceType(arrayType - Type::kArrayStep);
}

// Walks one class declaration at a time, appending instructions to body_, which points either at a
// function's code unit or at the class initialiser. Jumps go through labels_ and are resolved once
// per body. Break, continue, case and handler statements find their enclosing statement through
// the three maps at the end. Every step logs and returns false on failure, and every caller stops
// at the first false.
class Generator {
public:
    explicit Generator(CompileState& state) : state_(state), symbols_(*state.symbols) {}

    // Only class declarations at the top level produce code, and other top-level nodes are
    // skipped. Generation stops at the first class that fails, and its message is already logged.
    bool Run(SyntaxNode* root) {
        for (SyntaxNode* n = root; n != nullptr; n = n->next) {
            if (n->category == Category::kDeclaration && n->kind == Decl::kClass && !Class(n))
                return false;
        }
        return true;
    }

private:
    // Labels of a loop, switch or wait statement. Break and continue statements name that
    // statement through value.node.
    struct LoopLabels {
        int32_t continueLabel;
        int32_t breakLabel;
    };
    // One case label: the code offset where its statements begin, its constant, and the line
    // reported for a duplicate.
    struct CaseRecord {
        uint32_t offset;
        int32_t value;
        uint32_t line;
    };
    // One per switch being generated. It lives on Switch's stack and is reachable through
    // switches_ only while that switch's body is generated.
    struct SwitchState {
        std::vector<CaseRecord> cases;  // ascending by value
        bool hasDefault = false;
        // Where the default label sits. It is read only when hasDefault is set; otherwise the
        // table's default entry points past the switch.
        uint32_t defaultOffset = 0;
    };
    struct WaitClause {
        // The offset where the handler's code starts, and the on-clause that supplies the two
        // message names and the target.
        uint32_t offset;
        SyntaxNode* node;
    };
    struct WaitState {
        std::vector<WaitClause> clauses;
        // Every handler after the first is preceded by a jump here, so one handler's code does not
        // run on into the next.
        int32_t breakLabel;
    };

    // Formats into a 512-byte buffer, so a longer message is cut short. It always returns false,
    // which lets callers write `return Fail(...)`.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        state_.log->AddLine(text);
        return false;
    }
    // Reports an operand that the library format cannot hold, naming the kind of operand and its
    // limit.
    bool Limit(const char* what, uint32_t limit) {
        return Fail("The library format cannot hold more than %u %s.", limit, what);
    }

    // ---- operands -------------------------------------------------------------------------

    bool U16(uint32_t value, uint32_t limit, const char* what, uint16_t& out) {
        // The limit is inclusive. With limit 65535, the value 65535 is written and 65536 fails
        // with the limit message.
        if (value > limit) return Limit(what, limit);
        out = static_cast<uint16_t>(value);
        return true;
    }
    bool StringIndex(std::string_view text, uint16_t& out) {
        // Interning gives equal texts one index, so this fails only once the count of distinct
        // strings passes the limit.
        return U16(state_.strings.Intern(text), kMaxU16, "strings", out);
    }
    bool ClassIndex(GSClassSymbol* c, uint16_t& out) {
        if (c == nullptr) return Fail("Compiler error GEC");
        // The class is marked used before its id is taken as the operand.
        symbols_.MarkUsed(c);
        return U16(static_cast<uint32_t>(c->id), kMaxU16, "classes", out);
    }
    bool ClassIndex(const char* name, uint16_t& out) {
        return ClassIndex(name != nullptr ? symbols_.LookupClass(name) : nullptr, out);
    }
    // Frame-slot operands are bounded by kMaxU16, while EmitMember below bounds member slots by
    // kMaxSlot.
    bool EmitSlot(BOp op, uint32_t slot) {
        uint16_t s = 0;
        if (!U16(slot, kMaxU16, "frame slots", s)) return false;
        EmitU16(*body_, op, s);
        return true;
    }
    bool EmitMember(BOp op, uint32_t slot) {
        uint16_t s = 0;
        if (!U16(slot, static_cast<uint32_t>(kMaxSlot), "member slots", s)) return false;
        EmitU16(*body_, op, s);
        return true;
    }
    bool EmitClass(BOp op, GSClassSymbol* c) {
        uint16_t index = 0;
        if (!ClassIndex(c, index)) return false;
        EmitU16(*body_, op, index);
        return true;
    }

    // A jump whose target is a label, written when the labels are resolved.
    void EmitJump(BOp op, int32_t label, const char* message = "no matching label") {
        // The 32-bit operand is written as 0 for now. Offset() - 4 is where that operand starts,
        // and resolving the labels overwrites it with the label's offset, so a forward jump works
        // before its label is defined.
        EmitU32(*body_, op, 0);
        labels_.AddReference(body_->Offset() - 4, label, message, body_->currentLine);
    }
    // The label takes the current offset, which is where the next emitted instruction starts.
    void Define(int32_t label) { labels_.DefineLabel(label, body_->Offset()); }

    uint32_t TakeTemporary() {
        // Temporaries sit above the declared frame slots and are used like a stack. With
        // firstTemporary 5, a first take gives slot 5 and a nested take gives slot 6, and
        // `temporaries` keeps the peak of 2. Each take must be given back in reverse order.
        uint32_t slot = body_->firstTemporary + body_->temporariesInUse++;
        if (body_->temporariesInUse > body_->temporaries)
            body_->temporaries = body_->temporariesInUse;
        return slot;
    }
    void GiveBackTemporary() { --body_->temporariesInUse; }

    bool ResolveLabels() {
        // Writes each referenced label's offset into body_->code and logs each reference it cannot
        // resolve. The table is cleared either way, so the next body starts with no labels.
        uint32_t unresolved = labels_.ResolveReferences(
            body_->code, [this](const std::string& line) { state_.log->AddLine(line); });
        labels_.Clear();
        return unresolved == 0;
    }

    // ---- declarations ---------------------------------------------------------------------

    bool Class(SyntaxNode* n) {
        auto* declared = static_cast<GSClassSymbol*>(n->symbol);
        // The declaration's symbol is looked up again by name to get the symbol table's own class
        // entry.
        GSClassSymbol* c = declared != nullptr ? symbols_.LookupClass(declared->name) : nullptr;
        if (c == nullptr) return Fail("Compiler error GEC");
        state_.classes.push_back(std::make_unique<GSCClass>(c));
        // class_ stays set for the whole member walk, and both functions and member initialisers
        // append to it.
        class_ = state_.classes.back().get();
        // child[2] holds the member list, and members that are not declarations are skipped.
        for (SyntaxNode* m = n->child[2]; m != nullptr; m = m->next) {
            if (m->category != Category::kDeclaration) continue;
            bool ok = true;
            if (m->kind == Decl::kFunction || m->kind == Decl::kPrototype)
                ok = Function(m);
            else if (m->kind == Decl::kVariables)
                ok = MemberVariables(m);
            if (!ok) return false;
        }
        // Member initialisers were appended to the initialiser in declaration order. A return is
        // added only if something was emitted, so a class without initialisers keeps an empty
        // initialiser.
        body_ = &class_->initialiser;
        if (body_->code.GetSize() != 0) Emit(*body_, kReturn);
        bool ok = ResolveLabels();
        body_ = nullptr;
        return ok;
    }

    bool MemberVariables(SyntaxNode* n) {
        body_ = &class_->initialiser;
        for (SyntaxNode* d = n->child[1]; d != nullptr; d = d->next) {
            SyntaxNode* name = d->child[0];
            // Names flagged kDefine get neither a reference entry nor an initialising store.
            if (name == nullptr || (name->flags & Flag::kDefine) != 0) continue;
            // Each reference member's slot is recorded whether or not it has an initialiser.
            if (IsReferenceType(name->type)) class_->referenceMembers.push_back(name->slot);
            if (d->child[1] == nullptr) continue;
            body_->currentLine = d->line;
            const bool reference = IsReferenceType(name->type);
            // The value is pushed and converted to the member's type, then stored into the current
            // object's slot. The Ref variant is used for reference members.
            if (!AssignedValue(d->child[1], TypeOfNode(name))) return false;
            if (!EmitMember(reference ? kThisStoreRef : kThisStore, name->slot)) return false;
        }
        return true;
    }

    bool Function(SyntaxNode* n) {
        auto* f = static_cast<GSFunctionSymbol*>(n->symbol);
        if (f == nullptr) return Fail("Compiler error GEC");
        const bool native = (f->flags & Flag::kNative) != 0;
        const bool prototype = (f->flags & Flag::kPrototype) != 0;
        // A function must be either a native prototype or a non-native with a body. A non-native
        // prototype and an implemented native are both errors.
        if (prototype && !native) return Fail("Function %s not implemented", f->fullName);
        if (native && !prototype)
            return Fail("Native function %s has been implemented", f->fullName);
        SyntaxNode* bodyNode = n->kind == Decl::kFunction ? n->child[3] : nullptr;
        // A non-native with no body produces nothing, and a symbol that already has a code unit is
        // not generated again.
        if ((bodyNode == nullptr && !native) || f->codeUnit != nullptr) return true;
        class_->functions.push_back(std::make_unique<GSCFunction>(f));
        GSCFunction* unit = class_->functions.back().get();
        f->codeUnit = unit;
        // Each reference-typed parameter's frame slot is recorded in the unit, for native and
        // scripted functions alike.
        for (SyntaxNode* p = n->child[2]; p != nullptr; p = p->next)
            if (p->child[0] != nullptr && IsReferenceType(p->child[0]->type))
                unit->referenceSlots.push_back(static_cast<int16_t>(p->slot));
        // A native function gets a unit with its reference slots but no code.
        if (bodyNode == nullptr) return true;
        body_ = unit;
        function_ = unit;
        // Temporaries start right after the symbol's frameSlots.
        unit->firstTemporary = f->frameSlots;
        // Labels are resolved only if the whole body generated. loops_ is cleared either way,
        // since loop and switch labels do not outlive their function.
        bool ok = Statement(bodyNode) && ResolveLabels();
        loops_.clear();
        body_ = nullptr;
        function_ = nullptr;
        return ok;
    }

    // ---- statements -----------------------------------------------------------------------

    bool Statements(SyntaxNode* first) {
        // Statements are generated in list order, stopping at the first failure.
        for (SyntaxNode* s = first; s != nullptr; s = s->next)
            if (!Statement(s)) return false;
        return true;
    }

    bool Statement(SyntaxNode* n) {
        // Sets the line recorded with the instructions and label references that follow.
        body_->currentLine = n->line;
        if (n->category == Category::kExpression)
            return Expression(n, false);  // an expression statement's value is dropped
        if (n->category == Category::kDeclaration)
            return n->kind == Decl::kVariables ? LocalVariables(n) : true;
        switch (n->kind) {
            case Stmt::kBlock:
                return Statements(n->child[0]);
            case Stmt::kReturn:
                return Return(n);
            case Stmt::kBreak:
            case Stmt::kContinue: {
                // value.node names the enclosing loop, switch or wait statement; a missing entry
                // is an internal error.
                auto it = loops_.find(n->value.node);
                if (it == loops_.end()) return Fail("Compiler error GEC");
                EmitJump(kJump, n->kind == Stmt::kBreak ? it->second.breakLabel
                                                        : it->second.continueLabel);
                return true;
            }
            case Stmt::kGoto:
                // A goto and a label share one label per name within a body, so a goto may come
                // before its label. An undefined name shows up only when the labels are resolved.
                EmitJump(kJump, labels_.LabelFor(n->child[0]->value.text));
                return true;
            case Stmt::kLabel:
                Define(labels_.LabelFor(n->child[0]->value.text));
                return true;
            case Stmt::kIf:
                return If(n);
            case Stmt::kWhile:
                return While(n);
            case Stmt::kFor:
                return For(n);
            case Stmt::kSwitch:
                return Switch(n);
            case Stmt::kCase:
            case Stmt::kDefault:
                return CaseLabel(n);
            case Stmt::kWait:
                return Wait(n);
            case Stmt::kOn:
                return On(n);
            default:
                return Fail("Compiler error GEC");
        }
    }

    // Each reference local's slot joins the function's referenceSlots even when the local has no
    // initialiser. An initialised local gets its value converted to its type and stored, using the
    // Ref store for references.
    bool LocalVariables(SyntaxNode* n) {
        for (SyntaxNode* d = n->child[1]; d != nullptr; d = d->next) {
            SyntaxNode* name = d->child[0];
            if (name == nullptr || (name->flags & Flag::kDefine) != 0) continue;
            const bool reference = IsReferenceType(name->type);
            if (reference) function_->referenceSlots.push_back(static_cast<int16_t>(name->slot));
            if (d->child[1] == nullptr) continue;
            body_->currentLine = d->line;
            if (!AssignedValue(d->child[1], TypeOfNode(name))) return false;
            if (!EmitSlot(reference ? kStoreLocalRef : kStoreLocal, name->slot)) return false;
        }
        return true;
    }

    // A bare return emits kReturn. Otherwise the chain is evaluated with only its last element
    // kept, converted to the declared return type, and returned with the opcode for a reference or
    // a plain word.
    bool Return(SyntaxNode* n) {
        if (n->child[0] == nullptr) {
            Emit(*body_, kReturn);
            return true;
        }
        const GSFunctionSymbol* f = function_->symbol;
        const TypeOf to{f->type, f->returnClass};
        if (!Chain(n->child[0], true) || !Convert(TypeOfNode(LastInChain(n->child[0])), to))
            return false;
        Emit(*body_, IsReferenceType(f->type) ? kReturnRef : kReturnValue);
        return true;
    }

    // The condition's value as a word that is 0 for false: a reference is tested for null.
    bool Condition(SyntaxNode* chain) {
        // A missing condition, as in `for (;;)`, pushes one, so the loop runs until a break or
        // goto leaves it.
        if (chain == nullptr) {
            Emit(*body_, kPushOne);
            return true;
        }
        if (!Chain(chain, true)) return false;
        // Only the chain's last element is left on the stack, so only its type decides whether a
        // null test is needed.
        if (IsReferenceType(LastInChain(chain)->type)) Emit(*body_, kIsNotNull);
        return true;
    }

    bool If(SyntaxNode* n) {
        // For `if (c) A else B` the layout is: condition, jump-if-zero to else, A, jump to end,
        // else: B, end:. Without an else, the jump-if-zero lands just past A.
        int32_t elseLabel = labels_.NewLabel();
        if (!Condition(n->child[0])) return false;
        EmitJump(kJumpIfZero, elseLabel);
        if (!Statements(n->child[1])) return false;
        if (n->child[2] == nullptr) {
            Define(elseLabel);
            return true;
        }
        int32_t endLabel = labels_.NewLabel();
        EmitJump(kJump, endLabel);
        Define(elseLabel);
        if (!Statements(n->child[2])) return false;
        Define(endLabel);
        return true;
    }

    LoopLabels& Loop(SyntaxNode* n) {
        // Registers fresh labels for the statement node. Entries are not erased before the
        // function ends.
        return loops_[n] = LoopLabels{labels_.NewLabel(), labels_.NewLabel()};
    }

    bool While(SyntaxNode* n) {
        LoopLabels l = Loop(n);
        // A continue jumps back to the condition, which is evaluated again.
        Define(l.continueLabel);
        if (!Condition(n->child[0])) return false;
        EmitJump(kJumpIfZero, l.breakLabel);
        if (!Statements(n->child[1])) return false;
        EmitJump(kJump, l.continueLabel);
        Define(l.breakLabel);
        return true;
    }

    bool For(SyntaxNode* n) {
        // Layout: the init chain with its values dropped; top: condition, jump-if-zero to break,
        // body; continue: the step chain with its values dropped, jump to top; break:. A continue
        // therefore runs the step before the next test.
        LoopLabels l = Loop(n);
        int32_t top = labels_.NewLabel();
        if (!Chain(n->child[0], false)) return false;
        Define(top);
        if (!Condition(n->child[1])) return false;
        EmitJump(kJumpIfZero, l.breakLabel);
        if (!Statements(n->child[2])) return false;
        Define(l.continueLabel);
        if (!Chain(n->child[3], false)) return false;
        EmitJump(kJump, top);
        Define(l.breakLabel);
        return true;
    }

    // A table instruction: the opcode, the u16 count and `tableBytes` reserved bytes.
    bool BeginTable(BOp op, uint32_t count, uint32_t tableBytes, uint32_t& tableAt) {
        uint16_t n = 0;
        // The count is checked against the u16 operand. The message speaks of handlers for kWait
        // and of case labels otherwise.
        if (!U16(count, kMaxU16, op == kWait ? "message handlers" : "case labels", n)) return false;
        EmitU16(*body_, op, n);
        // tableAt is the offset just after the count operand, where the zeroed table bytes begin.
        // Callers fill those bytes after the body is generated.
        tableAt = body_->Offset();
        for (uint32_t i = 0; i < tableBytes; ++i)
            body_->code.AppendU8(0);
        return true;
    }

    bool Switch(SyntaxNode* n) {
        LoopLabels l = Loop(n);
        uint32_t count = 0;
        // Only case labels are counted; the default has its own fixed entry at the end of the
        // table.
        for (SyntaxNode* c = n->labels; c != nullptr; c = c->nextLabel)
            if (c->kind == Stmt::kCase) ++count;
        // The switch value is pushed before kSwitch.
        if (!Chain(n->child[0], true)) return false;
        uint32_t tableAt = 0;
        // The table holds count u32 values, then count u32 offsets, then one u32 default offset,
        // which is 8 × count + 4 bytes. For example, two cases reserve 20 bytes.
        if (!BeginTable(kSwitch, count, 8 * count + 4, tableAt)) return false;
        SwitchState sw;
        // switches_ points at the local sw, and the entry is erased right after the body, before
        // sw goes out of scope.
        switches_[n] = &sw;
        bool ok = Statements(n->child[1]);
        switches_.erase(n);
        if (!ok) return false;
        // A break lands after the body. When there is no default label, the table's default entry
        // points to the same place.
        Define(l.breakLabel);
        // Cases are kept in ascending order, so equal values sit side by side and one pass over
        // neighbouring pairs finds every duplicate.
        for (size_t i = 1; i < sw.cases.size(); ++i)
            if (sw.cases[i].value == sw.cases[i - 1].value)
                return Fail("case has duplicate value, line %d",
                            static_cast<int32_t>(sw.cases[i].line));
        // Each counted case label must have registered itself through CaseLabel.
        if (sw.cases.size() != count) return Fail("Compiler error GEC");
        const uint32_t end = body_->Offset();
        ByteBuffer& code = body_->code;
        // The cursor moves back to the reserved bytes, then returns to end so that later code
        // appends after the switch. For example, case 3 at offset 40 and case 1 at offset 30 with
        // no default give values 1, 3, offsets 30, 40, then end.
        code.SetCursor(tableAt);
        for (const CaseRecord& c : sw.cases)
            code.AppendU32(static_cast<uint32_t>(c.value));
        for (const CaseRecord& c : sw.cases)
            code.AppendU32(c.offset);
        code.AppendU32(sw.hasDefault ? sw.defaultOffset : end);
        code.SetCursor(end);
        return true;
    }

    bool CaseLabel(SyntaxNode* n) {
        // value.node names the enclosing switch.
        auto it = switches_.find(n->value.node);
        if (it == switches_.end()) return Fail("Compiler error GEC");
        SwitchState& sw = *it->second;
        if (n->kind == Stmt::kDefault) {
            sw.hasDefault = true;
            sw.defaultOffset = body_->Offset();
            return true;
        }
        const SyntaxNode* v = n->child[0];
        if (!IsExpr(v, Expr::kConstant)) return Fail("Compiler error GEC");
        // The recorded offset is where the statements after this label start.
        CaseRecord r{body_->Offset(), v->value.i, n->line};
        // Before the first record whose value is equal or greater.
        auto at = sw.cases.begin();
        // With cases 1 and 5 already held, a new 5 goes in before the old 5, giving 1, 5, 5, so
        // the duplicate check in Switch sees the two as neighbours.
        while (at != sw.cases.end() && at->value < r.value)
            ++at;
        sw.cases.insert(at, r);
        return true;
    }

    bool Wait(SyntaxNode* n) {
        LoopLabels l = Loop(n);
        uint32_t count = 0;
        // Every label is an on-clause, and each one gets a handler entry.
        for (SyntaxNode* c = n->labels; c != nullptr; c = c->nextLabel)
            ++count;
        // A continue jumps back to the kWait instruction itself, so the thread waits again.
        Define(l.continueLabel);
        uint32_t tableAt = 0;
        // The table holds two u16 string indices per handler (4 bytes) and then one u32 offset per
        // handler (4 bytes), which is 8 × count bytes.
        if (!BeginTable(kWait, count, 8 * count, tableAt)) return false;
        WaitState w;
        w.breakLabel = l.breakLabel;
        waits_[n] = &w;
        bool ok = Statements(n->child[0]);
        waits_.erase(n);
        if (!ok) return false;
        Define(l.breakLabel);
        // Every counted clause must have registered itself through On.
        if (w.clauses.size() != count) return Fail("Compiler error GEC");
        std::vector<uint16_t> names;
        for (const WaitClause& c : w.clauses) {
            uint16_t major = 0;
            uint16_t minor = 0;
            // child[0] and child[1] of each clause hold its two name texts, which are interned
            // here after the body is generated.
            if (!StringIndex(c.node->child[0]->value.text, major) ||
                !StringIndex(c.node->child[1]->value.text, minor))
                return false;
            names.push_back(major);
            names.push_back(minor);
        }
        const uint32_t end = body_->Offset();
        ByteBuffer& code = body_->code;
        // All names come first in clause order, then the handler offsets in the same order.
        code.SetCursor(tableAt);
        for (uint16_t name : names)
            code.AppendU16(name);
        for (const WaitClause& c : w.clauses)
            code.AppendU32(c.offset);
        code.SetCursor(end);
        return true;
    }

    // A handler: the thread wakes here with the message on its stack, which goes into the
    // clause's variable or is dropped.
    bool On(SyntaxNode* n) {
        // value.node names the enclosing wait.
        auto it = waits_.find(n->value.node);
        if (it == waits_.end()) return Fail("Compiler error GEC");
        WaitState& w = *it->second;
        // Each handler after the first is preceded by a jump to break, so the previous handler's
        // code ends there instead of falling into this one.
        if (!w.clauses.empty()) EmitJump(kJump, w.breakLabel);
        w.clauses.push_back({body_->Offset(), n});
        // No emitted instruction pushed the message, so the depth count is raised by one word
        // here.
        AdjustDepthBy(*body_, 1);
        SyntaxNode* target = n->child[2];
        if (target == nullptr) {
            // Without a target variable, the message reference is popped.
            Emit(*body_, kPopRef);
            return true;
        }
        // The message is cast only when the target's class is a named class.
        const char* cls = ClassName(target->className);
        auto castMessage = [&] {
            return cls == nullptr || EmitClass(kCast, symbols_.LookupClass(cls));
        };
        // For a plain variable the message is already where the store wants its value, so the
        // value step does nothing.
        if (IsExpr(target, Expr::kIdentifier)) {
            if (!castMessage()) return false;
            return Store(
                target, [] { return true; }, false);
        }
        // The target's own operands go below the value: the message waits in a temporary.
        uint32_t temp = TakeTemporary();
        // The message is cast and parked in the temporary. Store then pushes the target's object,
        // or its container and index, and reloads the message from the temporary as the value.
        bool ok = castMessage() && EmitSlot(kStoreLocalRef, temp) &&
                  Store(
                      target, [&] { return EmitSlot(kLoadLocalRef, temp); }, false);
        if (ok) {
            Emit(*body_, kPushZero);  // the temporary lets go of its reference
            // The temporary is cleared only after a successful store, but its slot is given back
            // either way.
            ok = EmitSlot(kStoreLocalRef, temp);
        }
        GiveBackTemporary();
        return ok;
    }

    // ---- expressions ----------------------------------------------------------------------

    bool Chain(SyntaxNode* head, bool used) {
        // When the chain is used, only its last element's value is kept. For example, a used `a,
        // b` drops a and leaves b.
        for (SyntaxNode* e = head; e != nullptr; e = e->next)
            if (!Expression(e, used && e->next == nullptr)) return false;
        return true;
    }
    bool Value(SyntaxNode* chain) { return Chain(chain, true); }

    void Drop(uint32_t type) {
        // A void result pushes nothing, so there is nothing to pop.
        if (type == Type::kVoid) return;
        Emit(*body_, IsReferenceType(type) ? kPopRef : kPop);
    }

    bool Expression(SyntaxNode* n, bool used) {
        body_->currentLine = n->line;
        bool dropped = false;
        if (!Produce(n, used, dropped)) return false;
        // Expression leaves exactly one word when used and none otherwise, and every caller
        // depends on this.
        if (!used && !dropped) Drop(n->type);
        return true;
    }

    // Leaves n's value; forms that can store without keeping a value set `dropped` when the
    // value is not used.
    bool Produce(SyntaxNode* n, bool used, bool& dropped) {
        switch (n->kind) {
            case Expr::kConstant:
                return Constant(n);
            case Expr::kNull:
                Emit(*body_, kPushZero);
                return true;
            case Expr::kMe:
                // Frame slot 0 holds the object the function runs for.
                return EmitSlot(kLoadLocalRef, 0);
            case Expr::kIdentifier:
                return Identifier(n);
            case Expr::kCall:
                return Call(n);
            case Expr::kOperator:
                return Operator(n, used, dropped);
            default:
                return Fail("Compiler error GEC");
        }
    }

    bool Constant(SyntaxNode* n) {
        switch (n->sub) {
            case Const::kBool:
                // Bools are plain words, 0 or 1.
                Emit(*body_, n->value.i != 0 ? kPushOne : kPushZero);
                return true;
            case Const::kInt:
                // value.bits is the constant's raw 32 bits, pushed unchanged.
                EmitU32(*body_, kPushConstant, n->value.bits);
                return true;
            case Const::kFloat:
                EmitFloat(*body_, n->value.f);
                return true;
            case Const::kString: {
                uint16_t index = 0;
                // A string constant with no text is interned as an empty string.
                if (!StringIndex(n->value.text != nullptr ? n->value.text : "", index))
                    return false;
                EmitU16(*body_, kLoadString, index);
                return true;
            }
            default:
                return Fail("Compiler error GEC");
        }
    }

    bool Identifier(SyntaxNode* n) {
        const bool reference = IsReferenceType(n->type);
        // A local reads a frame slot, a member reads a slot of the current object, and a class
        // name pushes the class's static object.
        switch (n->ref) {
            case Ref::kLocal:
                return EmitSlot(reference ? kLoadLocalRef : kLoadLocal, n->slot);
            case Ref::kMember:
                return EmitMember(reference ? kThisLoadRef : kThisLoad, n->slot);
            case Ref::kClass:
                return EmitClass(kStaticObject, static_cast<GSClassSymbol*>(n->symbol));
            default:
                return Fail("Compiler error GEC");
        }
    }

    bool Call(SyntaxNode* n) {
        auto* f = static_cast<GSFunctionSymbol*>(n->symbol);
        SyntaxNode* callee = n->child[0];
        if (f == nullptr || callee == nullptr) return Fail("Compiler error GEC");
        // An inherited call is an identifier callee whose text is `inherited`.
        const bool inherited =
            IsExpr(callee, Expr::kIdentifier) && std::strcmp(callee->value.text, "inherited") == 0;
        // The object word is frame slot 0 for a bare name, including `inherited`, and the left
        // side of `.` for a member call.
        if (IsExpr(callee, Expr::kIdentifier)) {
            if (!EmitSlot(kLoadLocalRef, 0)) return false;
        } else if (IsOperator(callee, Op::kMember)) {
            if (!Value(callee->child[0])) return false;
        } else {
            return Fail("Compiler error GEC");
        }
        // words counts the object plus one for each argument.
        uint32_t words = 1;
        for (SyntaxNode* a = n->child[1]; a != nullptr; a = a->next, ++words)
            if (!Expression(a, true)) return false;
        body_->currentLine = n->line;
        // Up to 0x8000 words pass, which is the object plus 0x7FFF arguments, so the negative
        // position below still fits 16 bits.
        if (words > 0x8000) return Limit("call arguments", 0x7FFF);
        // position is 1 − words as a 16-bit two's-complement number, the object's place measured
        // from the top. With two arguments, words is 3 and position is −2, written as 0xFFFE.
        const auto position =
            static_cast<uint16_t>(static_cast<int16_t>(1 - static_cast<int32_t>(words)));
        uint16_t operand = 0;
        BOp op = kCall;
        // An inherited call names its function by id. Other calls name a method slot, and the
        // native and thread flags pick the opcode.
        if (inherited) {
            op = kCallInherited;
            symbols_.MarkUsed(f);
            if (!U16(static_cast<uint32_t>(f->id), kMaxU16, "functions", operand)) return false;
        } else {
            if (!U16(n->slot, static_cast<uint32_t>(kMaxSlot), "method slots", operand))
                return false;
            if ((n->flags & Flag::kNative) != 0)
                op = kCallNative;
            else if ((n->flags & Flag::kThread) != 0)
                op = kCallThread;
        }
        EmitU16U16(*body_, op, position, operand);
        // A thread call leaves no result even when the function returns one. The object and
        // arguments are consumed, so with 3 words and a result the depth changes by −2.
        const bool result = f->type != Type::kVoid && op != kCallThread;
        AdjustDepthBy(*body_, (result ? 1 : 0) - static_cast<int32_t>(words));
        return true;
    }

    // Converts the value on the stack from one type to another as a cast does.
    bool Convert(TypeOf from, TypeOf to) {
        const uint32_t f = from.type;
        switch (to.type) {
            // void and kNone targets ask for no conversion.
            case Type::kVoid:
            case Type::kNone:
                return true;
            case Type::kBool:
                if (f == Type::kBool) return true;
                // An int or float becomes a bool by testing it against zero.
                if (f == Type::kInt || f == Type::kFloat) {
                    Emit(*body_, kIsNotZero);
                    return true;
                }
                break;
            case Type::kInt:
                // A bool word is already 0 or 1, which is a valid int.
                if (f == Type::kInt || f == Type::kBool) return true;
                if (f == Type::kFloat) {
                    Emit(*body_, kFloatToInt);
                    return true;
                }
                break;
            case Type::kFloat:
                if (f == Type::kFloat) return true;
                if (f == Type::kInt || f == Type::kBool) {
                    Emit(*body_, kIntToFloat);
                    return true;
                }
                break;
            case Type::kString:
                switch (f) {
                    case Type::kString:
                    // A null passes as a string unchanged.
                    case Type::kNull:
                        return true;
                    case Type::kInt:
                        Emit(*body_, kIntToString);
                        return true;
                    case Type::kBool:
                        Emit(*body_, kBoolToString);
                        return true;
                    case Type::kFloat:
                        Emit(*body_, kFloatToString);
                        return true;
                    default:
                        break;
                }
                break;
            case Type::kObject: {
                // A null becomes any object without code.
                if (f == Type::kNull) return true;
                if (f != Type::kObject) break;
                const char* toClass = ClassName(to.className);
                const char* fromClass = ClassName(from.className);
                // No cast is emitted when the target is "object" or the same named class as the
                // source.
                if (toClass == nullptr ||
                    (fromClass != nullptr && std::strcmp(toClass, fromClass) == 0))
                    return true;
                // Another class, or another part of the same object: the machine finds it.
                return EmitClass(kCast, symbols_.LookupClass(toClass));
            }
            case Type::kNull:
                // Converting to the null type accepts only a reference source, and emits nothing.
                return IsReferenceType(f);
            default:
                // An array converts only from the same array type or from null.
                if (IsArrayType(to.type) && (f == to.type || f == Type::kNull)) return true;
                break;
        }
        // Any other pair of types is an internal error.
        return Fail("Compiler error GECTS");
    }

    // The value stored by an assignment or an initialiser: converted to the target's type and,
    // when it is a string some other holder may share, copied.
    bool AssignedValue(SyntaxNode* chain, TypeOf to) {
        if (!Value(chain)) return false;
        const SyntaxNode* v = LastInChain(chain);
        if (!Convert(TypeOfNode(v), to)) return false;
        // A string is copied when it comes from a call, a cast, or an expression flagged as an
        // lvalue. Values in none of these three forms are stored as they were produced.
        if (v->type == Type::kString && to.type == Type::kString &&
            (IsExpr(v, Expr::kCall) || IsOperator(v, Op::kCast) || (v->flags & Flag::kLValue) != 0))
            Emit(*body_, kStringCopy);
        return true;
    }

    // Truth of an operand of && and ||: a reference against null, a number against 0.
    void Truth(uint32_t type) {
        // A bool operand is already 0 or 1 and is left as it is.
        if (IsReferenceType(type))
            Emit(*body_, kIsNotNull);
        else if (type != Type::kBool)
            Emit(*body_, kIsNotZero);
    }

    bool Operator(SyntaxNode* n, bool used, bool& dropped) {
        switch (n->sub) {
            case Op::kMember: {
                SyntaxNode* member = n->child[1];
                // The object is pushed and the member is loaded by slot, using the Ref variant for
                // reference-typed members.
                if (member == nullptr || !Value(n->child[0])) return Fail("Compiler error GEC");
                return EmitMember(IsReferenceType(n->type) ? kMemberLoadRef : kMemberLoad,
                                  member->slot);
            }
            case Op::kIndex: {
                // The container's type, read before evaluation, picks the string, reference-array
                // or plain-array load.
                const uint32_t container = LastInChain(n->child[0])->type;
                if (!Value(n->child[0]) || !Value(n->child[1])) return false;
                Emit(*body_, container == Type::kString           ? kStringLoadChar
                             : IsReferenceElementArray(container) ? kRefArrayLoad
                                                                  : kArrayLoad);
                return true;
            }
            case Op::kRange: {
                const uint32_t container = LastInChain(n->child[0])->type;
                // The stack then holds the container, the lower bound and the upper bound.
                if (!Value(n->child[0]) || !Bounds(n)) return false;
                Emit(*body_, container == Type::kString           ? kSubstring
                             : IsReferenceElementArray(container) ? kRefArrayRange
                                                                  : kArrayRange);
                return true;
            }
            case Op::kCast:
                // The operand is evaluated and converted to the cast's own type.
                return Value(n->child[0]) &&
                       Convert(TypeOfNode(LastInChain(n->child[0])), TypeOfNode(n));
            case Op::kAssign: {
                // The target is the last element of the left chain. Earlier elements are evaluated
                // and dropped, and when the target is the head there is nothing before it.
                SyntaxNode* target = LastInChain(n->child[0]);
                if (!Chain(n->child[0] != target ? n->child[0] : nullptr, false, target))
                    return false;
                // Store keeps the value only when it is used, so marking the value dropped stops
                // Expression from popping a word that is not there.
                dropped = !used;
                return Store(
                    target, [&] { return AssignedValue(n->child[1], TypeOfNode(target)); }, used);
            }
            case Op::kCopy: {
                SyntaxNode* target = LastInChain(n->child[0]);
                if (!Chain(n->child[0] != target ? n->child[0] : nullptr, false, target))
                    return false;
                // A copy stores without keeping a value, and dropped records that no word remains.
                dropped = true;
                return Store(
                    target,
                    [&] {
                        if (!Value(n->child[1])) return false;
                        // The source is copied before the store, with StringCopy for strings and
                        // ArrayCopy otherwise.
                        Emit(*body_, target->type == Type::kString ? kStringCopy : kArrayCopy);
                        return true;
                    },
                    false);
            }
            case Op::kSize:
                if (!Value(n->child[0])) return false;
                Emit(*body_,
                     LastInChain(n->child[0])->type == Type::kString ? kStringLength : kArraySize);
                return true;
            case Op::kIsClass:
                return Value(n->child[0]) &&
                       EmitClass(kIsClass, static_cast<GSClassSymbol*>(n->symbol));
            case Op::kNew:
                return New(n);
            case Op::kPreDec:
            case Op::kPreInc:
                // A prefix form leaves its new value only when it is used.
                dropped = !used;
                return Increment(n, used);
            case Op::kPostDec:
            case Op::kPostInc:
                // The old value is always left, and a statement's pop drops it.
                return Increment(n, true);
            case Op::kAnd:
            case Op::kOr:
                return Logical(n);
            default:
                // An operator without a second operand is unary.
                if (n->child[1] == nullptr) return Unary(n);
                return Binary(n);
        }
    }

    // The elements of a chain before `stop`, each dropped (the comma operator's left side).
    bool Chain(SyntaxNode* head, bool used, SyntaxNode* stop) {
        // Stops before `stop`, so the target itself is not evaluated as a value. With a null stop,
        // every element is evaluated.
        for (SyntaxNode* e = head; e != nullptr && e != stop; e = e->next)
            if (!Expression(e, used)) return false;
        return true;
    }

    // The two bounds of a range; a missing one is -1.
    bool Bounds(SyntaxNode* n) {
        // child[1], the lower bound, is pushed first, then child[2], the upper bound.
        for (int c = 1; c <= 2; ++c) {
            if (n->child[c] == nullptr)
                EmitU32(*body_, kPushConstant, 0xFFFFFFFF);
            else if (!Value(n->child[c]))
                return false;
        }
        return true;
    }

    bool New(SyntaxNode* n) {
        // A new string takes no operand, an object takes its class, and an array takes its length
        // from child[1].
        if (n->type == Type::kString) {
            Emit(*body_, kNewString);
            return true;
        }
        if (n->type == Type::kObject)
            return EmitClass(kNewObject, static_cast<GSClassSymbol*>(n->symbol));
        if (!IsArrayType(n->type) || !Value(n->child[1])) return Fail("Compiler error GEC");
        Emit(*body_, IsReferenceElementArray(n->type) ? kNewRefArray : kNewArray);
        return true;
    }

    bool Logical(SyntaxNode* n) {
        // For `a && b`: push a and make it 0 or 1, then jump-if-zero-keep to end, leaving a's 0 as
        // the result. Otherwise pop it, push b and make it 0 or 1, and reach end. Either path
        // leaves one word. `||` works the same way with jump-if-not-zero.
        int32_t end = labels_.NewLabel();
        if (!Value(n->child[0])) return false;
        Truth(LastInChain(n->child[0])->type);
        EmitJump(n->sub == Op::kAnd ? kJumpIfZeroKeep : kJumpIfNotZeroKeep, end);
        Emit(*body_, kPop);
        if (!Value(n->child[1])) return false;
        Truth(LastInChain(n->child[1])->type);
        Define(end);
        return true;
    }

    bool Unary(SyntaxNode* n) {
        // The operand is pushed first, and t is its type.
        if (!Value(n->child[0])) return false;
        const uint32_t t = LastInChain(n->child[0])->type;
        switch (n->sub) {
            case Op::kPlus:
                return true;
            case Op::kNegate:
                // Negation exists only for int and float.
                if (t == Type::kInt) {
                    Emit(*body_, kIntNegate);
                    return true;
                }
                if (t == Type::kFloat) {
                    Emit(*body_, kFloatNegate);
                    return true;
                }
                return Fail("Compiler error GEOUM");
            case Op::kNot:
                // `!` on a reference tests it for null.
                Emit(*body_, IsReferenceType(t) ? kIsNull : kLogicalNot);
                return true;
            case Op::kComplement:
                Emit(*body_, kBitNot);
                return true;
            default:
                return Fail("Compiler error GEC");
        }
    }

    // An operand of a binary operator, converted right after it is pushed.
    bool Operand(SyntaxNode* chain, TypeOf to) {
        // Each operand is converted right after it is pushed, so the conversion applies to the top
        // word.
        return Value(chain) && Convert(TypeOfNode(LastInChain(chain)), to);
    }

    bool Binary(SyntaxNode* n) {
        const uint32_t a = LastInChain(n->child[0])->type;
        const uint32_t b = LastInChain(n->child[1])->type;
        // A float on either side makes both operands floats. For example, 1 + 2.5 pushes 1, emits
        // IntToFloat, pushes 2.5 and emits FloatAdd.
        const bool floats = a == Type::kFloat || b == Type::kFloat;
        const TypeOf number{floats ? Type::kFloat : Type::kInt, nullptr};
        auto arithmetic = [&](BOp intOp, BOp floatOp) {
            if (!Operand(n->child[0], number) || !Operand(n->child[1], number)) return false;
            Emit(*body_, floats ? floatOp : intOp);
            return true;
        };
        auto integer = [&](BOp op) {
            // Shift and bit operators push both operands without conversion.
            if (!Value(n->child[0]) || !Value(n->child[1])) return false;
            Emit(*body_, op);
            return true;
        };
        switch (n->sub) {
            case Op::kAdd:
                // For a string sum, both sides become strings. For example, "n" + 3 pushes 3 and
                // emits IntToString before StringConcat.
                if (n->type == Type::kString) {
                    const TypeOf s{Type::kString, nullptr};
                    if (!Operand(n->child[0], s) || !Operand(n->child[1], s)) return false;
                    Emit(*body_, kStringConcat);
                    return true;
                }
                return arithmetic(kIntAdd, kFloatAdd);
            case Op::kSub:
                return arithmetic(kIntSubtract, kFloatSubtract);
            case Op::kMul:
                return arithmetic(kIntMultiply, kFloatMultiply);
            case Op::kDiv:
                return arithmetic(kIntDivide, kFloatDivide);
            case Op::kMod:
                return arithmetic(kIntRemainder, kFloatRemainder);
            case Op::kShl:
                return integer(kShiftLeft);
            case Op::kShr:
                return integer(kShiftRight);
            case Op::kBitAnd:
                return integer(kBitAnd);
            case Op::kBitOr:
                return integer(kBitOr);
            case Op::kBitXor:
                return integer(kBitXor);
            case Op::kLess:
            case Op::kGreater:
            case Op::kLessEqual:
            case Op::kGreaterEqual:
            case Op::kEqual:
            case Op::kNotEqual:
                return Comparison(n, a, b);
            default:
                return Fail("Compiler error GEC");
        }
    }

    bool Comparison(SyntaxNode* n, uint32_t a, uint32_t b) {
        auto basic = [](uint32_t t) {
            return t == Type::kBool || t == Type::kInt || t == Type::kFloat;
        };
        BOp compare = kIntCompare;
        TypeOf to{Type::kNone, nullptr};  // no conversion
        // A string on either side makes this a string comparison, and a bool, int or float on the
        // other side is converted to a string first. For example, s == 3 pushes s, pushes 3, emits
        // IntToString, then StringCompare and IsZero.
        if (a == Type::kString || b == Type::kString) {
            compare = kStringCompare;
            if (basic(a) || basic(b)) to = {Type::kString, nullptr};
        } else if (IsReferenceType(a) || IsReferenceType(b)) {
            compare = kRefCompare;
        } else if (a == Type::kFloat || b == Type::kFloat) {
            compare = kFloatCompare;
            to = {Type::kFloat, nullptr};
        } else if (!basic(a) || !basic(b)) {
            return Fail("Compiler error GECTS");
        }
        if (!Operand(n->child[0], to) || !Operand(n->child[1], to)) return false;
        // The compare leaves one word, and the test opcode below turns it into the result. The
        // default case covers kNotEqual, the only other operator Binary passes here.
        Emit(*body_, compare);
        switch (n->sub) {
            case Op::kLess:
                Emit(*body_, kTestBelow);
                break;
            case Op::kGreater:
                Emit(*body_, kTestAbove);
                break;
            case Op::kLessEqual:
                Emit(*body_, kTestBelowOrZero);
                break;
            case Op::kGreaterEqual:
                Emit(*body_, kTestAboveOrZero);
                break;
            case Op::kEqual:
                Emit(*body_, kIsZero);
                break;
            default:
                Emit(*body_, kIsNotZero);
                break;
        }
        return true;
    }

    // Stores a value into an assignable expression: first the parts of the target the store
    // needs (object, container and index, bounds), then the value from `value`, then the store.
    // With `keep` the value stays on the stack.
    bool Store(SyntaxNode* target, const std::function<bool()>& value, bool keep) {
        // The Ref store variants are picked from the target's own type.
        const bool reference = IsReferenceType(target->type);
        // A plain variable needs no operands below its value: the value is pushed, then stored
        // into a frame slot or a slot of the current object.
        if (IsExpr(target, Expr::kIdentifier)) {
            if (!value()) return false;
            if (target->ref == Ref::kLocal)
                return EmitSlot(reference ? (keep ? kStoreLocalRefKeep : kStoreLocalRef)
                                          : (keep ? kStoreLocalKeep : kStoreLocal),
                                target->slot);
            if (target->ref == Ref::kMember)
                return EmitMember(reference ? (keep ? kThisStoreRefKeep : kThisStoreRef)
                                            : (keep ? kThisStoreKeep : kThisStore),
                                  target->slot);
            return Fail("Compiler error GEC");
        }
        // For a member, the object goes below the value.
        if (IsOperator(target, Op::kMember) && target->child[1] != nullptr) {
            if (!Value(target->child[0]) || !value()) return false;
            return EmitMember(reference ? (keep ? kMemberStoreRefKeep : kMemberStoreRef)
                                        : (keep ? kMemberStoreKeep : kMemberStore),
                              target->child[1]->slot);
        }
        if (IsOperator(target, Op::kIndex)) {
            const uint32_t container = LastInChain(target->child[0])->type;
            // The stack holds the container, the index and the value, in that order, before the
            // store.
            if (!Value(target->child[0]) || !Value(target->child[1]) || !value()) return false;
            if (container == Type::kString)
                Emit(*body_, keep ? kStringStoreCharKeep : kStringStoreChar);
            else if (IsReferenceElementArray(container))
                Emit(*body_, keep ? kRefArrayStoreKeep : kRefArrayStore);
            else
                Emit(*body_, keep ? kArrayStoreKeep : kArrayStore);
            return true;
        }
        if (IsOperator(target, Op::kRange)) {
            const uint32_t container = LastInChain(target->child[0])->type;
            // The stack holds the container, the lower bound, the upper bound and the value before
            // the store.
            if (!Value(target->child[0]) || !Bounds(target) || !value()) return false;
            if (container == Type::kString)
                Emit(*body_, keep ? kStringRangeStoreKeep : kStringRangeStore);
            else if (IsReferenceElementArray(container))
                Emit(*body_, keep ? kRefArrayRangeStoreKeep : kRefArrayRangeStore);
            else
                Emit(*body_, keep ? kArrayRangeStoreKeep : kArrayRangeStore);
            return true;
        }
        return Fail("Compiler error GEC");
    }

    // ++ and --: the prefix forms yield the new value (kept only when `used`), the postfix
    // forms the old one (always kept).
    bool Increment(SyntaxNode* n, bool used) {
        // The target is the last element of the chain, and earlier elements are evaluated and
        // dropped.
        SyntaxNode* target = LastInChain(n->child[0]);
        if (!Chain(n->child[0] != target ? n->child[0] : nullptr, false, target)) return false;
        const bool up = n->sub == Op::kPostInc || n->sub == Op::kPreInc;
        const bool post = n->sub == Op::kPostInc || n->sub == Op::kPostDec;
        // keepOld is set only for a used postfix form and keepNew only for a used prefix form.
        // Operator always passes used as true for postfix forms.
        const bool keepOld = post && used;
        const bool keepNew = !post && used;
        BOp step = kIntIncrement;
        // Only int and float targets can be stepped.
        if (target->type == Type::kInt)
            step = up ? kIntIncrement : kIntDecrement;
        else if (target->type == Type::kFloat)
            step = up ? kFloatIncrement : kFloatDecrement;
        else
            return Fail("Compiler error GEOUM");
        if (IsExpr(target, Expr::kIdentifier)) {
            const bool local = target->ref == Ref::kLocal;
            if (!local && target->ref != Ref::kMember) return Fail("Compiler error GEC");
            auto load = [&] {
                return local ? EmitSlot(kLoadLocal, target->slot)
                             : EmitMember(kThisLoad, target->slot);
            };
            // For a variable: load the old value; with keepOld, dup it to get old, old; step to
            // get old, new; store to leave old. With keepNew, the keeping store leaves new
            // instead.
            if (!load()) return false;
            if (keepOld) Emit(*body_, kDup);
            Emit(*body_, step);
            return local ? EmitSlot(keepNew ? kStoreLocalKeep : kStoreLocal, target->slot)
                         : EmitMember(keepNew ? kThisStoreKeep : kThisStore, target->slot);
        }
        const bool member = IsOperator(target, Op::kMember) && target->child[1] != nullptr;
        const bool element = IsOperator(target, Op::kIndex);
        if (!member && !element) return Fail("Compiler error GEC");
        // An element of a string uses the character load and store.
        const bool inString = element && LastInChain(target->child[0])->type == Type::kString;
        if (!Value(target->child[0])) return false;
        if (element && !Value(target->child[1])) return false;
        // For member and element targets the old value cannot stay below the object and index
        // words. It is saved in a temporary and pushed again at the end.
        uint32_t temp = keepOld ? TakeTemporary() : 0;
        bool ok = true;
        if (member) {
            const uint32_t slot = target->child[1]->slot;
            // The stack goes from object to object, object, then to object, old. The store
            // consumes the object and the new value.
            Emit(*body_, kDupRef);
            ok = EmitMember(kMemberLoad, slot);
            if (ok && keepOld) ok = EmitSlot(kStoreLocalKeep, temp);
            if (ok) {
                Emit(*body_, step);
                ok = EmitMember(keepNew ? kMemberStoreKeep : kMemberStore, slot);
            }
        } else {
            // The stack goes from container, index to container, index, container, index, then to
            // container, index, old.
            Emit(*body_, kDupTwo);
            Emit(*body_, inString ? kStringLoadChar : kArrayLoad);
            if (keepOld) ok = EmitSlot(kStoreLocalKeep, temp);
            if (ok) {
                Emit(*body_, step);
                Emit(*body_, inString ? (keepNew ? kStringStoreCharKeep : kStringStoreChar)
                                      : (keepNew ? kArrayStoreKeep : kArrayStore));
            }
        }
        // The saved old value is pushed after the store, and the temporary is given back even when
        // a step failed.
        if (ok && keepOld) ok = EmitSlot(kLoadLocal, temp);
        if (keepOld) GiveBackTemporary();
        return ok;
    }

    CompileState& state_;
    GSSymbolTable& symbols_;
    // The class being generated, set by Class.
    GSCClass* class_ = nullptr;
    // The function being generated. It is null while member initialisers are generated.
    GSCFunction* function_ = nullptr;
    // The code body that receives emitted instructions.
    CodeBody* body_ = nullptr;
    // One label table, reused for every body and cleared after each resolve.
    LabelTable labels_;
    // Statement nodes to their labels and tables; looked up, never walked, so no pointer order
    // reaches the output.
    std::unordered_map<const SyntaxNode*, LoopLabels> loops_;
    std::unordered_map<const SyntaxNode*, SwitchState*> switches_;
    std::unordered_map<const SyntaxNode*, WaitState*> waits_;
};

}  // namespace

bool Generate(CompileState& state) {
    // Nothing is generated when the main unit has reported errors.
    if (state.main.errors != 0) return false;
    return Generator(state).Run(state.main.root);
}

}  // namespace GSCompiler
