#include "script/vm/gs_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/vm/gs_context.h"
#include "script/vm/gs_game_object.h"
#include "script/vm/gs_library.h"
#include "script/vm/gs_string_array.h"
#include "script/vm/vm_statics.h"
#include "script/vm/vm_test_support.h"

namespace GSRuntime {
namespace {

using testing::MakeClass;

struct Counts {
    long heap = GSContextHeap().LiveBlocks();
    long region = ReferenceRegion::Get().LiveBlocks();
};

// A class Derived whose part of Base starts at member word 4, as the compiler lays it out.
struct DerivedFixture {
    std::unique_ptr<GSClass> base = MakeClass("Base", 4, {2});
    std::unique_ptr<GSClass> derived = MakeClass("Derived", 8, {2});
    DerivedFixture() {
        derived->bases.push_back({base.get(), 0, 4, 0});
        derived->initialisers = {{0, 4, static_cast<uint32_t>(-4)}, {1, 5, 2}, {1, 1, 0}};
    }
};

TEST(ScriptObjects, AReferenceToABasePartCountsOnTheSameHeader) {
    DerivedFixture f;
    GSContext context;
    auto* object = new GSObject();
    ASSERT_TRUE(object->Instantiate(f.derived.get(), &context));
    Ref primary = object->instance;
    Ref basePart = GetClassData(GetHeader(primary), f.base.get());
    ASSERT_EQ(basePart, primary + 16);
    EXPECT_EQ(GetHeader(basePart), GetHeader(primary));
    EXPECT_EQ(RefWords(primary)[1], 0u);
    EXPECT_EQ(RefWords(basePart)[1], 2u);  // its slice of the method table
    AddReference(basePart);
    EXPECT_EQ(GetHeader(primary)->refCount, 2);
    ReleaseReference(basePart);
    EXPECT_EQ(GetHeader(primary)->refCount, 1);
    EXPECT_EQ(GetOwner(basePart), object);
    EXPECT_EQ(GetClassData(GetHeader(primary), MakeClass("Other", 2).get()), 0u);
}

TEST(ScriptObjects, InstantiateTwiceKeepsTheFirstInstance) {
    auto cls = MakeClass("Thing", 3);
    GSContext context;
    GSObject object;
    ASSERT_TRUE(object.Instantiate(cls.get(), &context));
    Ref first = object.instance;
    EXPECT_FALSE(object.Instantiate(cls.get(), &context));
    EXPECT_EQ(object.instance, first);
    EXPECT_FALSE(object.Instantiate(nullptr, nullptr));  // drops it
    EXPECT_EQ(object.instance, 0u);
}

TEST(ScriptObjects, TheLastReleaseDeletesTheOwnerAndFreesMembers) {
    auto cls = MakeClass("Holder", 3, {2});
    Counts before;
    {
        GSContext context;
        SetCurrentContext(&context);
        auto* holder = new GSObject();
        ASSERT_TRUE(holder->Instantiate(cls.get(), &context));
        Ref s = GSString::Make("held");
        RefWords(holder->instance)[2] = s;   // the member takes the string's reference
        ReleaseReference(holder->instance);  // deletes the holder, which releases the string
        EXPECT_EQ(GSContextHeap().LiveBlocks(), before.heap);
        EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), before.region);
        SetCurrentContext(nullptr);
    }
}

TEST(ScriptObjects, The1023rdTrackedObjectOpensASecondBlock) {
    GSContext context;
    SetCurrentContext(&context);
    std::vector<Ref> strings;
    for (int i = 0; i < 1022; ++i)
        strings.push_back(GSString::Make("x"));
    EXPECT_EQ(context.Registry().BlockCount(), 1u);
    strings.push_back(GSString::Make("y"));
    EXPECT_EQ(context.Registry().BlockCount(), 2u);
    // A freed slot is taken again before any new block.
    ReleaseReference(strings[5]);
    strings[5] = GSString::Make("z");
    EXPECT_EQ(context.Registry().BlockCount(), 2u);
    for (Ref r : strings)
        ReleaseReference(r);
    SetCurrentContext(nullptr);
}

// Instances, strings and arrays that hold each other in a ring: only the teardown's three
// passes free them, and every block comes back.
TEST(ScriptObjects, TearingDownAContextFreesCyclesOfInstancesStringsAndArrays) {
    auto cls = MakeClass("Ring", 4, {2, 3});
    Counts before;
    {
        GSContext context;
        SetCurrentContext(&context);
        auto* a = new GSObject();
        auto* b = new GSObject();
        ASSERT_TRUE(a->Instantiate(cls.get(), &context));
        ASSERT_TRUE(b->Instantiate(cls.get(), &context));
        Ref arr = GSArray::Make(&context, 1);
        ASSERT_TRUE(GSArray::From(arr)->Resize(3));
        RefWords(a->instance)[2] = AddReference(b->instance)->PrimaryRef();
        RefWords(b->instance)[2] = AddReference(a->instance)->PrimaryRef();
        RefWords(a->instance)[3] = arr;
        GSArray::From(arr)->elements[0] = AddReference(a->instance)->PrimaryRef();
        GSArray::From(arr)->elements[1] = GSString::Make("in the ring");
        AddReference(arr);
        GSArray::From(arr)->elements[2] = arr;  // the array holds itself
        // Nothing outside holds them any more.
        ReleaseReference(a->instance);
        ReleaseReference(b->instance);
        EXPECT_GT(GSContextHeap().LiveBlocks(), before.heap);
        SetCurrentContext(nullptr);
    }
    EXPECT_EQ(GSContextHeap().LiveBlocks(), before.heap);
    EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), before.region);
}

// A static class whose constructor fails has no static object: the failure is reported,
// nothing of the attempt stays allocated, and the next request constructs it again.
TEST(ScriptObjects, AStaticClassWhoseConstructorFailsIsTriedAgainOnTheNextUse) {
    GSLibrary lib;
    lib.classes.push_back(MakeClass("S", 3));
    GSClass* cls = lib.classes.back().get();
    cls->flags = kClassStatic;
    cls->library = &lib;
    cls->index = 0;
    const uint8_t fails[] = {116};  // no opcode
    const uint8_t returns[] = {109};
    auto constructor = [&](const uint8_t* code) {
        auto f = testing::MakeFunction("$void@S::S()", 1, 0, 0, 2);
        f->owner = cls;
        f->code = code;
        f->codeSize = 1;
        return f;
    };
    auto failing = constructor(fails);
    auto working = constructor(returns);
    cls->constructor = failing.get();
    Counts before;
    {
        GSContext context;
        testing::LogCapture log;
        EXPECT_EQ(context.GetStaticObject(cls), nullptr);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front().rfind("Thread Exception: ER_IllegalInstruction", 0), 0u);
        EXPECT_EQ(log.lines().back(), "Could not construct static class S for context");
        EXPECT_EQ(GSContextHeap().LiveBlocks(), before.heap);
        EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), before.region);

        cls->constructor = working.get();
        log.lines().clear();
        GSObject* object = context.GetStaticObject(cls);
        ASSERT_NE(object, nullptr);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(context.GetStaticObject(cls), object);  // kept in its slot
    }
    EXPECT_EQ(GSContextHeap().LiveBlocks(), before.heap);
    EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), before.region);
}

// A native object whose teardown lets go of a script reference it keeps, as the host's
// classes do; it notes its name in `gone` when it goes.
class KeepingObject final : public GSObject {
public:
    ~KeepingObject() override {
        if (gone != nullptr) gone->push_back(name);
        ReleaseReference(kept);
    }
    Ref kept = 0;
    std::string name;
    std::vector<std::string>* gone = nullptr;
};

// The classes of a chain's nodes: each node holds the next through one kind of link.
struct ChainClasses {
    std::unique_ptr<GSClass> node = MakeClass("Node", 4, {2, 3});  // next, a name string
    std::unique_ptr<GSClass> keeper = MakeClass("Keeper", 2);
    std::unique_ptr<GSClass> game = MakeClass("GameObject", 2);
    std::unique_ptr<GSFunction> run = testing::MakeFunction("$void@GameObject::Run()", 1, 0, 0, 2);
};

// One link: a new node in `context` that holds `next` (its reference handed over); the node's
// reference, count 1.
struct ChainLink {
    const char* what;
    Ref (*make)(const ChainClasses& classes, GSContext& context, Ref next);
};

Ref NewNode(const ChainClasses& c, GSContext& context) {
    auto* node = new GSObject();
    EXPECT_TRUE(node->Instantiate(c.node.get(), &context));
    return node->instance;
}

const ChainLink kChainLinks[] = {
    {"a member, beside a string member",
     [](const ChainClasses& c, GSContext& context, Ref next) {
         Ref node = NewNode(c, context);
         RefWords(node)[2] = next;
         RefWords(node)[3] = GSString::Make("name");
         return node;
     }},
    {"an array of objects held by a member",
     [](const ChainClasses& c, GSContext& context, Ref next) {
         Ref node = NewNode(c, context);
         Ref array = GSArray::Make(&context, 1);
         EXPECT_TRUE(GSArray::From(array)->Resize(2));
         GSArray::From(array)->elements[0] = next;
         GSArray::From(array)->elements[1] = GSString::Make("element");
         RefWords(node)[2] = array;
         return node;
     }},
    {"an element of an array",
     [](const ChainClasses&, GSContext& context, Ref next) {
         Ref array = GSArray::Make(&context, 1);
         EXPECT_TRUE(GSArray::From(array)->Resize(1));
         GSArray::From(array)->elements[0] = next;
         return array;
     }},
    {"a native object's teardown",
     [](const ChainClasses& c, GSContext& context, Ref next) {
         auto* keeper = new KeepingObject();
         EXPECT_TRUE(keeper->Instantiate(c.keeper.get(), &context));
         keeper->kept = next;
         return keeper->instance;
     }},
    {"the stack of a game object's thread",
     [](const ChainClasses& c, GSContext& context, Ref next) {
         auto* game = new GSGameObject();
         EXPECT_TRUE(game->Instantiate(c.game.get(), &context));
         GSThread* thread = game->NewThread();
         EXPECT_NE(thread, nullptr);
         if (thread != nullptr) {
             thread->stack.Push(next);  // the frame's `this`
             EXPECT_TRUE(thread->stack.PushFrame(c.run.get(), 0));
         }
         return game->instance;
     }},
};

// A chain far longer than a native stack allows nesting for, whether its head is released or
// its context is torn down with it: every path that lets go of references while an object goes
// (members, array elements, native teardowns, thread stacks) finishes the releases it sets off
// one after the other, on a native stack of 256 KiB, and every block comes back.
TEST(ScriptObjects, ALongChainFreesOnASmallNativeStack) {
    constexpr int kNodes = 20000;
    ChainClasses classes;
    for (const ChainLink& link : kChainLinks) {
        for (bool tearDown : {false, true}) {
            SCOPED_TRACE(std::string(link.what) + (tearDown ? ", torn down" : ", released"));
            Counts before;
            const size_t valueBytes = ValueBytesInUse();
            ASSERT_TRUE(testing::RunOnSmallStack([&] {
                auto context = std::make_unique<GSContext>();
                SetCurrentContext(context.get());
                Ref head = 0;
                for (int i = 0; i < kNodes; ++i)
                    head = link.make(classes, *context, head);
                if (!tearDown) {
                    ReleaseReference(head);
                    EXPECT_EQ(GSContextHeap().LiveBlocks(), before.heap);
                    EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), before.region);
                }
                SetCurrentContext(nullptr);
                context.reset();
            }));
            EXPECT_EQ(GSContextHeap().LiveBlocks(), before.heap);
            EXPECT_EQ(ReferenceRegion::Get().LiveBlocks(), before.region);
            EXPECT_EQ(ValueBytesInUse(), valueBytes);
        }
    }
}

// Releases an object sets off are finished in the order in which it let go of them, each with
// everything it lets go of in turn before the next: an array of keepers, each keeping another.
TEST(ScriptObjects, ReleasesAreFinishedInTheOrderTheyWereLetGo) {
    auto keeperClass = MakeClass("Keeper", 2);
    GSContext context;
    std::vector<std::string> gone;
    auto keeper = [&](const char* name, Ref kept) {
        auto* k = new KeepingObject();
        EXPECT_TRUE(k->Instantiate(keeperClass.get(), &context));
        k->name = name;
        k->kept = kept;
        k->gone = &gone;
        return k->instance;
    };
    Ref array = GSArray::Make(&context, 1);
    ASSERT_TRUE(GSArray::From(array)->Resize(3));
    GSArray::From(array)->elements[0] = keeper("a", keeper("a1", keeper("a2", 0)));
    GSArray::From(array)->elements[1] = keeper("b", keeper("b1", 0));
    GSArray::From(array)->elements[2] = keeper("c", 0);
    ReleaseReference(array);
    EXPECT_EQ(gone, (std::vector<std::string>{"a", "a1", "a2", "b", "b1", "c"}));
}

TEST(ScriptObjects, ReferencesAreRegionOffsetsAndZeroIsNeverHandedOut) {
    GSContext context;
    Ref r = GSArray::Make(&context, 0);
    EXPECT_NE(r, 0u);
    EXPECT_EQ(GetHeader(r)->Context(), &context);
    EXPECT_EQ(GetHeader(r)->PrimaryRef(), r);
    ReleaseReference(r);
    ReleaseReference(0);  // null is a no-op
}

}  // namespace
}  // namespace GSRuntime
