// Hands work to the GUI thread. Post queues a call that the GUI event loop runs
// later (never inside the caller); IsGuiThread tells whether the caller is on it.
// Blocking hand-offs are built on Post by their users, so that they can be
// cancelled. Without a GUI (tests, tools) the default dispatcher keeps posted
// calls in a queue that RunPosted drains on the calling thread.
#pragma once

#include <functional>
#include <memory>

namespace vex {

class TDispatcher {
public:
    virtual ~TDispatcher() = default;
    virtual bool IsGuiThread() const = 0;
    virtual void Post(std::function<void()> fn) = 0;
};

// The current dispatcher (never null).
TDispatcher& Dispatcher();
// Installs a dispatcher; nullptr restores the default queue dispatcher.
void SetDispatcher(std::shared_ptr<TDispatcher> dispatcher);

// Default dispatcher only: the thread that first touched the default dispatcher
// counts as the GUI thread. RunPosted runs every queued call (including ones
// queued while it runs) and returns how many ran.
int RunPosted();
// Marks the calling thread as the GUI thread of the default dispatcher.
void SetDefaultGuiThread();

}  // namespace vex
