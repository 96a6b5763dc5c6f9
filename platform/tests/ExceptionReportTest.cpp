// The application's one report of exceptions no caller handles: every kind of
// exception reported alike, on the GUI thread whichever thread reports it, to
// the exception event when one is set, and never escaping.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Component.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"

using namespace vex;

namespace {

// Records message boxes instead of showing them, with the thread each came on.
class TBoxRecorder {
public:
    // Installs a recording hook and keeps the previous one, which the destructor puts back. The
    // lock is there because the hook can be called from a thread other than the one calling Taken.
    TBoxRecorder() {
        FPrevious = SetMessageBoxHook([this](TMsgKind kind, const std::string& text) {
            std::lock_guard<std::mutex> lock(FMutex);
            Boxes.push_back({kind, text, std::this_thread::get_id()});
        });
    }
    ~TBoxRecorder() { SetMessageBoxHook(FPrevious); }
    struct TBox {
        TMsgKind Kind;
        std::string Text;
        std::thread::id Thread;
    };
    // std::exchange hands back everything recorded and leaves the list empty, so each check sees
    // only the boxes since the previous call.
    std::vector<TBox> Taken() {
        std::lock_guard<std::mutex> lock(FMutex);
        return std::exchange(Boxes, {});
    }
    std::vector<TBox> Boxes;

private:
    std::mutex FMutex;
    TMessageBoxHook FPrevious;
};

struct TCase {
    const char* What;
    std::function<void()> Throw;
    const char* Text;  // nullptr: nothing reported
};

// Built once on first use. Each entry throws a different kind of exception. EAbort has a null Text
// because it must produce no report.
const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        {"EAbort", [] { Abort(); }, nullptr},
        {"our Exception", [] { throw Exception("boom"); }, "boom"},
        {"one of ours derived", [] { throw EConvertError("'x' is not a valid integer value"); },
         "'x' is not a valid integer value"},
        {"std::exception", [] { throw std::runtime_error("std error"); }, "std error"},
        {"foreign", [] { throw 42; }, "Unknown error"},
    };
    return cases;
}

// Turns whatever fn throws into an exception_ptr, or nullptr if nothing is thrown. This lets a
// test, or a worker thread, pass an already-caught exception to HandleApplicationException.
std::exception_ptr Caught(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

class ExceptionReport : public ::testing::Test {
protected:
    // Resets the dispatcher and makes the test thread the GUI thread, then drains anything still
    // posted so no earlier test's report is counted here.
    void SetUp() override {
        SetDispatcher(nullptr);
        SetDefaultGuiThread();
        RunPosted();
    }
    TBoxRecorder Boxes;
};

}  // namespace

TEST_F(ExceptionReport, EveryKindOnTheGuiThreadIsShownAtOnceInOneErrorBox) {
    for (const TCase& c : Cases()) {
        HandleApplicationException(nullptr, Caught(c.Throw));
        const auto boxes = Boxes.Taken();
        if (!c.Text) {
            EXPECT_TRUE(boxes.empty()) << c.What;
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << c.What;
        EXPECT_EQ(boxes[0].Kind, TMsgKind::Error) << c.What;
        EXPECT_EQ(boxes[0].Text, c.Text) << c.What;
    }
    // A null exception_ptr must produce no report at all.
    HandleApplicationException(nullptr, nullptr);
    EXPECT_TRUE(Boxes.Taken().empty()) << "no exception, no report";
}

TEST_F(ExceptionReport, FromAnotherThreadTheReportIsPostedToTheGuiThread) {
    for (const TCase& c : Cases()) {
        std::thread worker([&c] { HandleApplicationException(nullptr, Caught(c.Throw)); });
        worker.join();  // the call returns without waiting for the GUI thread
        EXPECT_TRUE(Boxes.Taken().empty()) << c.What << ": nothing is shown off the GUI thread";
        // Runs the report the worker posted. The thread check below shows it runs on this thread,
        // not the worker's.
        RunPosted();
        const auto boxes = Boxes.Taken();
        if (!c.Text) {
            EXPECT_TRUE(boxes.empty()) << c.What;
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << c.What;
        EXPECT_EQ(boxes[0].Text, c.Text) << c.What;
        EXPECT_EQ(boxes[0].Thread, std::this_thread::get_id()) << c.What;
    }
}

TEST_F(ExceptionReport, AnExceptionEventTakesTheReportInsteadOfTheBox) {
    TObject sender;
    std::vector<std::pair<TObject*, std::string>> events;
    // The handler replaces the message box. The previous handler is kept and restored before the
    // checks, so later tests get the box again.
    TExceptionEvent previous = SetApplicationExceptionHandler(
        [&events](TObject* s, const std::exception& e) { events.emplace_back(s, e.what()); });
    for (const TCase& c : Cases()) HandleApplicationException(&sender, Caught(c.Throw));
    // An int thrown on a worker reaches the handler only after RunPosted, as "Unknown error" with
    // a null sender.
    std::thread worker([] { HandleApplicationException(nullptr, Caught([] { throw 7; })); });
    worker.join();
    RunPosted();
    SetApplicationExceptionHandler(previous);
    // Four events come from the table, because EAbort is silent, and one from the worker.
    const std::vector<std::pair<TObject*, std::string>> expected = {
        {&sender, "boom"},          {&sender, "'x' is not a valid integer value"},
        {&sender, "std error"},     {&sender, "Unknown error"},
        {nullptr, "Unknown error"},
    };
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(Boxes.Taken().empty());
}

TEST_F(ExceptionReport, AFailingReportDoesNotEscape) {
    // The hook throws, so showing the report itself fails. The test passes only if both calls
    // below return normally.
    TMessageBoxHook previous = SetMessageBoxHook([](TMsgKind, const std::string&) { throw 1; });
    HandleApplicationException(nullptr, Caught([] { throw Exception("boom"); }));
    RunHandler([] { throw std::runtime_error("again"); });
    SetMessageBoxHook(previous);
    SUCCEED() << "an escape would have ended the program (the report is noexcept)";
}

TEST_F(ExceptionReport, RunHandlerRunsTheHandlerAndReportsWhatEscapesIt) {
    int ran = 0;
    RunHandler([&ran] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(Boxes.Taken().empty());
    for (const TCase& c : Cases()) {
        RunHandler(c.Throw);
        const auto boxes = Boxes.Taken();
        // One box for each reported kind and none for EAbort.
        EXPECT_EQ(boxes.size(), c.Text ? 1u : 0u) << c.What;
        if (c.Text && !boxes.empty()) {
            EXPECT_EQ(boxes[0].Text, c.Text) << c.What;
        }
    }
}
