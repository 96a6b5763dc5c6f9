// Component model: TObject root, TPersistent (objects that copy themselves with
// CopyFrom/CopyTo), TComponent (owns its children, which are destroyed with it)
// and notify events (std::function members that fire only when set).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vex {

class TObject {
public:
    virtual ~TObject() = default;
    // Class name used in messages such as "Cannot assign a X to a Y".
    virtual std::string ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// Calls an event only when it is assigned.
template <typename Event, typename... Args>
void Fire(const Event& event, Args&&... args) {
    if (event) event(std::forward<Args>(args)...);
}

class TPersistent : public TObject {
public:
    std::string ClassName() const override { return "TPersistent"; }
    // Copies source into this object. The default asks source to copy itself
    // into this (CopyTo); when neither side knows the other it raises
    // "Cannot assign a <source> to a <this>" ("a nil" for a null source).
    virtual void CopyFrom(const TPersistent* source);

protected:
    // Copies this object into dest; the default raises the assign error.
    virtual void CopyTo(TPersistent* dest) const;
};

enum TComponentStateFlag : unsigned { csLoading = 1, csDesigning = 2, csDestroying = 4 };

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string ClassName() const override { return "TComponent"; }
    TComponent* Owner() const { return FOwner; }
    bool IsDestroying() const { return FState & csDestroying; }
    bool IsLoading() const { return FState & csLoading; }
    bool IsDesigning() const { return FState & csDesigning; }
    void SetDesigning(bool on) { on ? FState |= csDesigning : FState &= ~csDesigning; }
    void SetLoading(bool on) { on ? FState |= csLoading : FState &= ~csLoading; }

    std::string Name;

protected:
    // Marks the component as being destroyed; destructors of derived classes call
    // it first so that nothing fires while they tear down.
    void BeginDestroy() { FState |= csDestroying; }

private:
    void RemoveComponent(TComponent* c);
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    unsigned FState = 0;
};

}  // namespace vex
