/*
 * Keeps the process-wide dispatcher behind Dispatcher() and SetDispatcher. Until one is installed,
 * a lazily created queue dispatcher is used; it records the thread that created it as the GUI
 * thread. Post appends calls under a mutex, and RunPosted drains them on the calling thread.
 */
#include "platform/Dispatcher.h"

#include <deque>
#include <mutex>
#include <thread>

namespace vex {

namespace {

class TQueueDispatcher : public TDispatcher {
public:
    bool IsGuiThread() const override {
        std::lock_guard<std::mutex> lock(FMutex);
        return std::this_thread::get_id() == FGuiThread;
    }
    void Post(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(FMutex);
        FQueue.push_back(std::move(fn));
    }
    int Run() {
        int n = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(FMutex);
                if (FQueue.empty()) return n;
                // Only the pop is done under the lock. The call runs unlocked, so it may Post
                // again, and that new call is run by this same Run.
                fn = std::move(FQueue.front());
                FQueue.pop_front();
            }
            fn();
            ++n;
        }
    }
    void SetGuiThread() {
        std::lock_guard<std::mutex> lock(FMutex);
        FGuiThread = std::this_thread::get_id();
    }

private:
    mutable std::mutex FMutex;
    std::deque<std::function<void()>> FQueue;
    // Set to the constructing thread. Default() constructs this object on first use, so that
    // thread is the GUI thread until SetGuiThread is called.
    std::thread::id FGuiThread = std::this_thread::get_id();
};

std::mutex gMutex;
std::shared_ptr<TQueueDispatcher> gDefault;
std::shared_ptr<TDispatcher> gCurrent;

TQueueDispatcher& Default() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gDefault) gDefault = std::make_shared<TQueueDispatcher>();
    return *gDefault;
}

}  // namespace

TDispatcher& Dispatcher() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gCurrent) return *gCurrent;
    }
    return Default();
}

void SetDispatcher(std::shared_ptr<TDispatcher> dispatcher) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCurrent = std::move(dispatcher);
}

// Always drains the default queue, even while another dispatcher is installed.
int RunPosted() {
    return Default().Run();
}

void SetDefaultGuiThread() {
    Default().SetGuiThread();
}

}  // namespace vex
