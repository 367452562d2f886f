// GSThread::Execute: entry and exits of a run. The dispatch loop over the byte code lives in
// gs_dispatch.cpp.
#include <string>

#include "script/vm/gs_context.h"
#include "script/vm/gs_dispatch.h"
#include "script/vm/gs_game_object.h"
#include "script/vm/gs_library.h"
#include "script/vm/gs_router.h"
#include "script/vm/gs_thread.h"
#include "script/vm/script_log.h"

namespace GSRuntime {

namespace {

// The thread running on this OS thread; Execute saves it, sets it and restores it, so a nested run
// hands the outer one back.
thread_local GSThread* t_currentThread = nullptr;

}  // namespace

// One run state per OS thread, made on its first call and shared by every nested Execute on that
// thread.
RunState& ThisRunState() {
    thread_local RunState state;
    return state;
}

GSThread* CurrentThread() {
    return t_currentThread;
}

int32_t GSThread::Execute(GSThread* thread, float elapsed) {
    RunState& rs = ThisRunState();
    if (!rs.runFlag) return ER_Blocked;
    // A waiting thread with a zero timer stays blocked; otherwise time counts down, e.g. timer 0.5
    // and elapsed 0.2 leaves 0.3 and still blocks, and a further 0.4 runs it with the timer reset
    // to 0.
    if (thread->state == kWaiting) {
        if (thread->timer == 0.0f) return ER_Blocked;
        thread->timer -= elapsed;
        if (thread->timer > 0.0f) return ER_Blocked;
        thread->timer = 0.0f;
    }
    // Only the outermost run clears the count, so nested runs spend its time-out budget.
    if (rs.depth++ == 0) rs.byteCounter = 0;
    DropWaitFilters(*thread);

    GSThread* savedThread = t_currentThread;
    GSContext* savedContext = CurrentContext();
    t_currentThread = thread;
    SetCurrentContext(thread->stack.CurrentContext());
    thread->state = kRunning;

    RunResult run = Dispatch(*thread, rs);

    // The outermost run adds its count once, so nested bytes are not counted twice.
    if (--rs.depth == 0) rs.totalBytes += rs.byteCounter;
    if (run.result != ER_Done && run.result != ER_Blocked) {
        GSFunction* f = run.function;
        int line = f != nullptr ? f->LineOf(run.offset) : -1;
        std::string text = "Thread Exception: ";
        text += ResultName(run.result);
        text += ", line " + std::to_string(line) + ", file ";
        if (const std::string* file = ErrorFileName(f)) text += *file;
        GS_SCRIPT_LOG("%s", text.c_str());
        if (ScriptErrorHook hook = GetScriptErrorHook()) {
            GSObjectReference* game = thread->gameObject;
            // Without a game object, the owner of local 0 (`this`) stands in when it is one.
            if (game == nullptr && thread->stack.frame != nullptr) {
                Ref self = thread->stack.Locals()[0];
                GSObjectReference* owner = self != 0 ? GetOwner(self) : nullptr;
                if (owner != nullptr && owner->Kind() == kKindGameObject) game = owner;
            }
            hook(text.c_str(), thread->stack, game);
        }
        // The failed thread is finished, dumped and emptied, so it never resumes.
        thread->state = kFinished;
        GS_SCRIPT_LOG("Stack Dump...");
        thread->stack.Dump();
        thread->stack.Reset();
    }
    // Read before the outer context comes back, so the queues run are those of the context the run
    // ended in.
    GSContext* runContext = CurrentContext();
    t_currentThread = savedThread;
    SetCurrentContext(savedContext);
    // Messages posted by the run are delivered once the outermost run is over.
    if (rs.depth == 0 && runContext != nullptr && runContext->router != nullptr)
        runContext->router->RunQueues();
    return run.result;
}

}  // namespace GSRuntime
