/*
 * Names the interpreter's result codes, holds one process-wide error hook, reports script errors
 * and runs a function nested on a thread that may already be inside other frames. RaiseError logs
 * the message with the innermost frame's file, then hands the line, the stack and a game object to
 * the hook. RunOnStaticThread saves the stack and the thread's run state, pushes a result word,
 * `this` and the arguments under a fresh frame, runs the interpreter and restores everything it
 * saved, whatever the outcome.
 */
#include "script/vm/gs_thread.h"

#include <atomic>
#include <string>

#include "script/vm/gs_game_object.h"
#include "script/vm/gs_library.h"
#include "script/vm/script_log.h"

namespace GSRuntime {

namespace {

constexpr const char* kResultNames[kResultCount] = {
    "ER_Done",
    "ER_Blocked",
    "ER_IllegalInstruction",
    "ER_DivideByZero",
    "ER_NullArrayReference",
    "ER_ArrayOutOfBounds",
    "ER_ArrayRangeError",
    "ER_NullStringReference",
    "ER_StringOutOfBounds",
    "ER_NullReference",
    "ER_ClassCreateError",
    "ER_NativeCallError",
    "ER_StackOverflow",
    "ER_NoStackFrame",
    "ER_ThreadError",
    "ER_StackReturnError",
    "ER_Exception",
    "ER_LinkError",
    "ER_Timeout",
};

constinit std::atomic<ScriptErrorHook> g_errorHook{nullptr};

}  // namespace

const char* ResultName(int32_t result) {
    // Any code outside the table, negative or from kResultCount up, gets the empty string.
    return result >= 0 && result < kResultCount ? kResultNames[result] : "";
}

void SetScriptErrorHook(ScriptErrorHook hook) {
    // Release here pairs with the acquire in GetScriptErrorHook, so a hook stored on one thread is
    // seen whole by another.
    g_errorHook.store(hook, std::memory_order_release);
}

ScriptErrorHook GetScriptErrorHook() {
    return g_errorHook.load(std::memory_order_acquire);
}

void GSThread::Reset() {
    stack.Reset();
    DropThreadMessaging(*this);
    state = kRunning;
    resumeOffset = 0;
    timer = 0.0f;
}

void GSThread::RaiseError(GSThread* thread, const char* text, bool keepState) {
    if (thread == nullptr) return;
    // With keepState the error is reported but the thread's state is left as it was.
    if (!keepState) thread->state = kFinished;
    std::string line;
    GSFunction* f =
        thread->stack.frame != nullptr ? thread->stack.FrameFunction(thread->stack.frame) : nullptr;
    if (const std::string* file = ErrorFileName(f))
        line = std::string(text) + " (file " + *file + ")";
    else
        line = text;
    GS_SCRIPT_LOG("%s", line.c_str());
    if (ScriptErrorHook hook = GetScriptErrorHook()) {
        GSObjectReference* game = thread->gameObject;
        // Frames are walked from the innermost outwards and the walk stops at the first game
        // object. A game object set on the thread itself wins over any frame.
        for (const uint32_t* r = thread->stack.frame; game == nullptr && r != nullptr;
             r = thread->stack.PreviousFrame(r)) {
            Ref self = thread->stack.FrameLocals(r)[0];
            // A null `this` is skipped rather than looked up.
            GSObjectReference* owner = self != 0 ? GetOwner(self) : nullptr;
            if (owner != nullptr && owner->Kind() == kKindGameObject) game = owner;
        }
        hook(line.c_str(), thread->stack, game);
    }
}

int32_t RunOnStaticThread(GSThread* thread, GSFunction* function, Ref self, const uint32_t* args,
                          uint32_t argCount, uint32_t* result) {
    GSStack& stack = thread->stack;
    GSStack::State saved = stack.Save();
    // The nested run sees none of the frames below it: its last return finishes it.
    stack.frame = nullptr;
    int32_t savedState = thread->state;
    uint32_t savedResume = thread->resumeOffset;
    int32_t rc;
    // Room for the result word, `this` and the arguments, beyond what the frame itself checks.
    if (stack.TopIndex() + 2 + int64_t{argCount} >= int64_t{stack.capacity}) {
        rc = ER_StackOverflow;
    } else {
        stack.Push(0);  // the result word
        // The frame's pop releases its `this` word, so a count is added here for it.
        if (self != 0) AddReference(self);
        stack.Push(self);
        for (uint32_t i = 0; i < argCount; ++i)
            stack.Push(args[i]);
        // This points at the pushed zero. The result is read one word above it, where the
        // returning frame leaves its value.
        uint32_t* resultWord = stack.top - argCount - 1;
        if (!stack.PushFrame(function, 0)) {
            rc = ER_StackOverflow;
            // Only the count of `self` was added by this function, so only that one is undone by
            // hand.
            ReleaseReference(self);  // the other pushed words go with the restore below
        } else {
            thread->state = GSThread::kRunning;
            thread->resumeOffset = 0;
            rc = GSThread::Execute(thread, 0.0f);
            // Any code other than ER_Done leaves the caller's result at 0.
            if (result != nullptr) *result = rc == ER_Done ? resultWord[1] : 0;
        }
    }
    // This drops every word and frame pushed above and brings back the outer frame.
    stack.Restore(saved);
    thread->state = savedState;
    thread->resumeOffset = savedResume;
    return rc;
}

}  // namespace GSRuntime
