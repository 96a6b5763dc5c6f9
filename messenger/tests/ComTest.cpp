// The class registry, the event sink and the content installer wrapper, with a
// fake messenger class registered in the registry.
#include <gtest/gtest.h>

#include <thread>

#include "messenger/ComRegistry.h"
#include "messenger/MessengerContentInstallerLibrary_TLB.h"
#include "messenger/tests/FakeContent.h"
#include "platform/Dispatcher.h"

namespace vex {
namespace {

using namespace vex::test;

// Records every completion event the wrapper reports.
struct TEvents {
    // Each entry is the sender and the result code of one delivered event, in delivery order, so
    // tests can check both which object reported and what it reported.
    std::vector<std::pair<TObject*, int32_t>> Seen;
    // Attach replaces any handler already set on the wrapper, and the lambda captures this, so the
    // TEvents object must outlive every RunPosted that can still deliver to that wrapper.
    void Attach(TMessengerContentInstaller& w) {
        w.OnContentInstalled = [this](TObject* sender, int32_t hr) { Seen.emplace_back(sender, hr); };
    }
};

class Wrapper : public ::testing::Test {
protected:
    // Draining posted work before and after every test stops events queued by one test from
    // reaching handlers of the next, whose objects are gone by then.
    void SetUp() override { RunPosted(); }
    void TearDown() override { RunPosted(); }
};

// Identifiers print braced and in upper case, while parsing accepts lower case, as the fourth
// check shows.
TEST(ComBase, IdentifiersRoundTrip) {
    EXPECT_EQ(CLASS_MessengerContentInstaller.ToString(), "{F06608C7-1874-4EEA-B3B2-DF99EBB144B8}");
    EXPECT_EQ(IID_IMessengerContent.ToString(), "{83B2A407-22B9-4842-97C6-DE30EC6DAC3E}");
    EXPECT_EQ(DIID_DMessengerContentEvents.ToString(), "{51A01E38-7505-401B-ABC9-F460E1499728}");
    EXPECT_EQ(StringToGUID("{f06608c7-1874-4eea-b3b2-df99ebb144b8}"), CLASS_MessengerContentInstaller);
    EXPECT_FALSE(CLASS_MessengerContentInstaller == IID_IMessengerContent);
}

TEST(ComBase, WideStrings) {
    const std::string url =
        "http://127.0.0.1/p\xC3\xA4"
        "ck\xF0\x9F\x98\x80.tar.gz";  // a-umlaut, emoji
    const TWideString wide = Utf8ToWide(url);
    EXPECT_EQ(wide.size(), url.size() - 1 - 2);  // two bytes -> one unit, four bytes -> a surrogate pair
    EXPECT_EQ(WideToUtf8(wide), url);
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              (TWideString{u'a', 0xFFFD, u'b'}));                       // stray byte
    // The lead byte announces three bytes but only two follow, and each of the two becomes its own
    // U+FFFD instead of one replacement for the whole sequence.
    EXPECT_EQ(Utf8ToWide("\xE2\x82"), (TWideString{0xFFFD, 0xFFFD}));   // truncated sequence
    EXPECT_EQ(WideToUtf8(TWideString{0xD800, u'x'}), "\xEF\xBF\xBDx");  // unpaired surrogate
}

// Text converts only when all of it is a number: "42" gives 42, but "1x" and an empty variant
// raise EConvertError instead of a partial value.
TEST(ComBase, VariantToInt) {
    EXPECT_EQ(VariantToInt(TOleVariant(int32_t(-5))), -5);
    EXPECT_EQ(VariantToInt(TOleVariant(Utf8ToWide("42"))), 42);
    EXPECT_THROW(VariantToInt(TOleVariant()), EConvertError);
    EXPECT_THROW(VariantToInt(TOleVariant(Utf8ToWide("1x"))), EConvertError);
}

TEST(Registry, UnregisteredClassFails) {
    // While this guard lives the class has no registration, so the result does not depend on what
    // other tests registered.
    TScopedNoComClass none(CLASS_MessengerContentInstaller);
    TComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(CLASS_MessengerContentInstaller, IID_IUnknown, obj.PutVoid()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, MakeHResult(0x80040154u));
    // A failed creation leaves the out pointer empty.
    EXPECT_FALSE(obj);
}

TEST(Registry, CreatesRegisteredClassAndRestoresPrevious) {
    TScopedNoComClass none(CLASS_MessengerContentInstaller);
    {
        TFakeMessenger fake;
        TComPtr<IMessengerContent> content;
        EXPECT_EQ(CoCreateInstance(CLASS_MessengerContentInstaller, IID_IMessengerContent, content.PutVoid()), S_OK);
        EXPECT_TRUE(content);
        TComPtr<IUnknown> other;
        // Asking for an interface the object lacks fails with E_NOINTERFACE, yet the object was
        // still created, which is why Created is 2 after two calls.
        EXPECT_EQ(CoCreateInstance(CLASS_MessengerContentInstaller, IID_IConnectionPoint, other.PutVoid()),
                  E_NOINTERFACE);
        EXPECT_EQ(fake.State->Created, 2);
    }
    EXPECT_FALSE(IsComClassRegistered(CLASS_MessengerContentInstaller));
}

TEST_F(Wrapper, DefaultsAndClassNotRegistered) {
    TScopedNoComClass none(CLASS_MessengerContentInstaller);
    // The defaults mean the wrapper never connects on its own, and Connect makes a new instance
    // instead of attaching to a running one.
    TMessengerContentInstaller w;
    EXPECT_FALSE(w.AutoConnect);
    EXPECT_EQ(w.ConnectKind, ckNewInstance);
    EXPECT_EQ(w.ClassName(), "TMessengerContentInstaller");
    w.Loaded();  // AutoConnect off: nothing happens
    try {
        w.Connect();
        FAIL() << "connected";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
        EXPECT_STREQ(e.what(), "Class not registered");
    }
    EXPECT_FALSE(w.Connected());
    // InstallFromUrl connects on demand, so with no registered class it fails the same way as
    // Connect.
    EXPECT_THROW(w.InstallFromUrl("http://127.0.0.1/a.tar.gz"), EOleSysError);
}

TEST_F(Wrapper, EventArrivesOnlyThroughTheEventLoop) {
    TFakeMessenger fake;
    fake.State->EventResult = 0;
    TMessengerContentInstaller w;
    TEvents events;
    events.Attach(w);
    w.Disconnect();  // nothing held: nothing happens
    w.Connect();
    w.InstallFromUrl("http://127.0.0.1:8080/packs/cute.tar.gz");
    // The fake fired inside the call; the handler has not run yet.
    EXPECT_TRUE(events.Seen.empty());
    EXPECT_EQ(fake.State->Urls, (std::vector<std::string>{"http://127.0.0.1:8080/packs/cute.tar.gz"}));
    // The fake fired synchronously inside InstallFromUrl, but the wrapper only posted the
    // delivery; RunPosted is what runs the handler.
    RunPosted();
    ASSERT_EQ(events.Seen.size(), 1u);
    // The sender passed to the handler is the wrapper itself.
    EXPECT_EQ(events.Seen[0].first, &w);
    EXPECT_EQ(events.Seen[0].second, 0);
}

TEST_F(Wrapper, InstallConnectsFirstAndConnectKeepsTheInstance) {
    TFakeMessenger fake;
    TMessengerContentInstaller w;
    w.InstallFromUrl("u1");  // connects by itself
    w.Connect();             // already connected: same instance
    w.InstallFromUrl("u2");
    // An explicit Connect on a connected wrapper reuses its instance, so two installs and a
    // Connect still create one object; only Disconnect followed by Connect creates a second.
    EXPECT_EQ(fake.State->Created, 1);
    w.Disconnect();
    w.Connect();
    EXPECT_EQ(fake.State->Created, 2);
}

TEST_F(Wrapper, FailureResultIsRaised) {
    TFakeMessenger fake;
    fake.State->CallResult = E_FAIL;
    TMessengerContentInstaller w;
    TEvents events;
    events.Attach(w);
    try {
        w.InstallFromUrl("u");
        FAIL() << "no error";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
    }
    RunPosted();
    EXPECT_TRUE(events.Seen.empty());
}

TEST_F(Wrapper, DisconnectedInstanceNeverReports) {
    TFakeMessenger fake;
    fake.State->FireEvent = false;
    TMessengerContentInstaller w;
    TEvents events;
    events.Attach(w);
    w.Connect();
    w.InstallFromUrl("first");
    auto first = fake.State->Points[0];
    first->Fire(DISPID_ContentInstalled, TDispParams{{TOleVariant(int32_t(0))}});  // queued...
    w.Disconnect();                                                                // ...then dropped
    // Disconnect both unsubscribes the sink and discards the event already queued from that
    // instance, so only the -7 from the second instance reaches the handler.
    EXPECT_EQ(first->SinkCount(), 0u);
    w.Connect();
    w.InstallFromUrl("second");
    first->Fire(DISPID_ContentInstalled, TDispParams{{TOleVariant(int32_t(0))}});  // no sink any more
    fake.State->Points[1]->Fire(DISPID_ContentInstalled, TDispParams{{TOleVariant(int32_t(-7))}});
    RunPosted();
    ASSERT_EQ(events.Seen.size(), 1u);
    EXPECT_EQ(events.Seen[0].second, -7);
}

TEST_F(Wrapper, DestroyedWrapperNeverReports) {
    TFakeMessenger fake;
    int reports = 0;
    {
        TMessengerContentInstaller w;
        w.OnContentInstalled = [&](TObject*, int32_t) { ++reports; };
        // The event is queued while the wrapper exists; destroying it at the end of the block must
        // stop that delivery, which RunPosted then finds with nothing to report.
        w.InstallFromUrl("u");  // the fake's event is queued
    }
    RunPosted();
    EXPECT_EQ(reports, 0);
}

TEST_F(Wrapper, EventFromAWorkerThreadIsDeliveredOnTheLoop) {
    TFakeMessenger fake;
    fake.State->FireEvent = false;
    TMessengerContentInstaller w;
    TEvents events;
    events.Attach(w);
    w.InstallFromUrl("u");
    auto point = fake.State->Points[0];
    // Joining the thread before checking ensures the fire has finished, so the empty check proves
    // delivery waits for the loop's thread.
    std::thread([point] { point->Fire(DISPID_ContentInstalled, TDispParams{{TOleVariant(int32_t(0))}}); }).join();
    EXPECT_TRUE(events.Seen.empty());
    RunPosted();
    EXPECT_EQ(events.Seen.size(), 1u);
}

TEST_F(Wrapper, OtherDispIdsAndMalformedEvents) {
    TFakeMessenger fake;
    fake.State->FireEvent = false;
    TMessengerContentInstaller w;
    TEvents events;
    events.Attach(w);
    w.Connect();
    auto point = fake.State->Points[0];
    point->Fire(DISPID_UNKNOWN, TDispParams{{TOleVariant(int32_t(0))}});                 // ignored
    point->Fire(5, TDispParams{{TOleVariant(int32_t(0))}});                              // ignored
    point->Fire(DISPID_ContentInstalled, TDispParams{});                                 // no argument: a failure
    point->Fire(DISPID_ContentInstalled, TDispParams{{TOleVariant(Utf8ToWide("12"))}});  // text converts
    RunPosted();
    // The two accepted events arrive in firing order: first the argument-less one, reported as a
    // failure, then the text "12".
    ASSERT_EQ(events.Seen.size(), 2u);
    EXPECT_TRUE(Failed(events.Seen[0].second));
    EXPECT_EQ(events.Seen[1].second, 12);
}

// The optional second argument of the completion event, as the wrapper shows
// it while the handler runs: a count of installed smileys, or -1 for none.
TEST_F(Wrapper, InstalledCountOfTheEventBeingReported) {
    TFakeMessenger fake;
    fake.State->FireEvent = false;
    TMessengerContentInstaller w;
    std::vector<std::pair<int32_t, int32_t>> seen;  // result code, InstalledCount
    // InstalledCount is read inside the handler because it belongs to the event currently being
    // reported.
    w.OnContentInstalled = [&](TObject*, int32_t hr) { seen.emplace_back(hr, w.InstalledCount()); };
    w.Connect();
    auto point = fake.State->Points[0];
    const TOleVariant ok(int32_t(0));
    const struct {
        const char* What;
        std::vector<TOleVariant> Args;  // last-first, as a server passes them
        std::pair<int32_t, int32_t> Expected;
    } cases[] = {
        {"count", {TOleVariant(int32_t(9)), ok}, {0, 9}},
        {"result code only", {ok}, {0, -1}},  // not the previous event's count
        {"count as text", {TOleVariant(Utf8ToWide("7")), ok}, {0, 7}},
        {"zero", {TOleVariant(int32_t(0)), ok}, {0, 0}},
        {"negative", {TOleVariant(int32_t(-5)), ok}, {0, -1}},
        {"not a number", {TOleVariant(Utf8ToWide("3x")), ok}, {0, -1}},
        {"empty", {TOleVariant(), ok}, {0, -1}},
        {"with a failure", {TOleVariant(int32_t(4)), TOleVariant(int32_t(E_FAIL))}, {E_FAIL, 4}},
    };
    // Each case fires and drains on its own; "result code only" directly follows a count of 9, so
    // a count kept from the previous event would show as 9 instead of -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        seen.clear();
        point->Fire(DISPID_ContentInstalled, TDispParams{c.Args});
        RunPosted();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.Expected);
    }
    w.Disconnect();
    // After Disconnect the count reads -1 again.
    EXPECT_EQ(w.InstalledCount(), -1);
}

TEST_F(Wrapper, ServerWithoutContentInterfaceOrEvents) {
    TFakeMessenger fake;
    fake.State->WithContentInterface = false;
    TMessengerContentInstaller w;
    try {
        w.Connect();
        FAIL() << "connected";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), E_NOINTERFACE);
    }
    EXPECT_EQ(fake.State->Points[0]->SinkCount(), 0u);  // nothing stays subscribed

    fake.State->WithContentInterface = true;
    // With no connection point the install call still succeeds, so missing events are not an
    // error; they simply never arrive.
    fake.State->WithConnectionPoint = false;
    TEvents events;
    events.Attach(w);
    w.InstallFromUrl("u");  // works, but no event can reach us
    RunPosted();
    EXPECT_TRUE(events.Seen.empty());
}

TEST_F(Wrapper, AttachToInterfaceNeedsConnectTo) {
    TFakeMessenger fake;
    TMessengerContentInstaller w;
    // ckAttachToInterface never creates an object, so until ConnectTo the wrapper has no
    // interface; EOleSysError is caught first so that the expected error has to be some other
    // EOleError.
    w.ConnectKind = ckAttachToInterface;
    try {
        w.InstallFromUrl("u");
        FAIL() << "no error";
    } catch (const EOleSysError&) {
        FAIL() << "wrong error";
    } catch (const EOleError& e) {
        EXPECT_STREQ(e.what(),
                     "DefaultInterface is NULL. Component is not connected to Server. You must call 'Connect' or "
                     "'ConnectTo' before this operation");
    }
    TComPtr<IMessengerContent> content;
    ASSERT_EQ(CoCreateInstance(CLASS_MessengerContentInstaller, IID_IMessengerContent, content.PutVoid()), S_OK);
    TEvents events;
    events.Attach(w);
    // ConnectTo attaches the given object and subscribes to its events, which is why the
    // completion arrives after RunPosted.
    w.ConnectTo(content.Get());
    w.InstallFromUrl("u");
    RunPosted();
    EXPECT_EQ(events.Seen.size(), 1u);
}

TEST_F(Wrapper, RunningInstance) {
    TFakeMessenger fake;
    TMessengerContentInstaller w;
    // ckRunningInstance only looks up an object registered with RegisterActiveObject; before
    // registration Connect fails with MK_E_UNAVAILABLE.
    w.ConnectKind = ckRunningInstance;
    try {
        w.Connect();
        FAIL() << "connected";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), MK_E_UNAVAILABLE);
    }
    TComPtr<IUnknown> running;
    ASSERT_EQ(CoCreateInstance(CLASS_MessengerContentInstaller, IID_IUnknown, running.PutVoid()), S_OK);
    RegisterActiveObject(CLASS_MessengerContentInstaller, running.Get());
    w.Connect();
    w.InstallFromUrl("u");
    EXPECT_EQ(fake.State->Created, 1);
    w.Disconnect();
    EXPECT_TRUE(RevokeActiveObject(CLASS_MessengerContentInstaller));
}

// A wrapper that records what reaches InvokeEvent.
class TRecordingServer : public TOleServer {
public:
    // Empty connection methods let the test drive the sink directly, with no server object behind
    // it.
    void Connect() override {}
    void Disconnect() override {}
    void InvokeEvent(int32_t dispId, std::vector<TOleVariant>& args) override { Calls.emplace_back(dispId, args); }
    std::vector<std::pair<int32_t, std::vector<TOleVariant>>> Calls;
};

TEST_F(Wrapper, EventSinkInterfacesAndArgumentOrder) {
    TRecordingServer server;
    // The sink reaches the wrapper only through this shared link, so dropping the link is how
    // delivery gets cut off.
    auto link = std::make_shared<TServerEventLink>();
    link->Server = &server;
    TComPtr<TServerEventDispatch> sink(new TServerEventDispatch(DIID_DMessengerContentEvents, link));
    for (const TGUID& iid : {IID_IUnknown, IID_IDispatch, DIID_DMessengerContentEvents}) {
        TComPtr<IUnknown> p;
        EXPECT_EQ(sink->QueryInterface(iid, p.PutVoid()), S_OK) << iid.ToString();
    }
    TComPtr<IUnknown> none;
    EXPECT_EQ(sink->QueryInterface(IID_IMessengerContent, none.PutVoid()), E_NOINTERFACE);
    uint32_t count = 7;
    EXPECT_EQ(sink->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    void* info = nullptr;
    EXPECT_EQ(sink->GetTypeInfo(0, &info), E_NOTIMPL);
    std::vector<int32_t> ids;
    // The sink offers no type information and no name lookup; it answers Invoke by dispatch id
    // only.
    EXPECT_EQ(sink->GetIDsOfNames({u"OnContentInstalled"}, &ids), E_NOTIMPL);

    // Arguments arrive last-first and reach the wrapper first-first.
    TDispParams params{{TOleVariant(int32_t(2)), TOleVariant(int32_t(1))}};
    // Invoke returns S_OK at once and only posts the call; on delivery the arguments are reversed,
    // so {2, 1} arrives as {1, 2}.
    EXPECT_EQ(sink->Invoke(9, params), S_OK);
    EXPECT_EQ(params.Args[0], TOleVariant(int32_t(2)));  // values copied back unchanged
    EXPECT_TRUE(server.Calls.empty());                   // not inside Invoke
    RunPosted();
    ASSERT_EQ(server.Calls.size(), 1u);
    EXPECT_EQ(server.Calls[0].first, 9);
    EXPECT_EQ(server.Calls[0].second, (std::vector<TOleVariant>{TOleVariant(int32_t(1)), TOleVariant(int32_t(2))}));

    // Once the link is gone the sink still answers, but nothing arrives.
    TDispParams again{{TOleVariant(int32_t(0))}};
    EXPECT_EQ(sink->Invoke(0, again), S_OK);
    // The call is posted before the reset but runs after it, so the link is checked when the
    // posted work runs, not when Invoke posts it.
    link.reset();
    RunPosted();
    EXPECT_EQ(server.Calls.size(), 1u);
}

TEST(ResultText, KnownAndUnknownCodes) {
    EXPECT_EQ(HResultText(REGDB_E_CLASSNOTREG), "Class not registered");
    // An unknown code gets the generic text followed by its value as eight upper-case hex digits.
    EXPECT_EQ(HResultText(MakeHResult(0x8123ABCDu)), "Unspecified error (0x8123ABCD)");
    // Each messenger-specific failure code has its own text, so a bad image and a bad theme read
    // differently.
    EXPECT_NE(HResultText(MSGR_E_BADIMAGE), HResultText(MSGR_E_BADTHEME));
}

}  // namespace
}  // namespace vex
