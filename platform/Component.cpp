/*
 * Implements copying between persistent objects and the ownership of components. CopyFrom hands
 * the work to the source's CopyTo, whose default raises the assign error, so a class can support a
 * copy by overriding either side. Each component joins its owner's list when constructed, and the
 * owner deletes that list when it is destroyed.
 */
#include "platform/Component.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace vex {

void TPersistent::CopyFrom(const TPersistent* source) {
    if (source) {
        source->CopyTo(this);
        return;
    }
    RaiseAssignError("nil", ClassName());
}

void TPersistent::CopyTo(TPersistent* dest) const {
    RaiseAssignError(ClassName(), dest->ClassName());
}

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
    if (owner) owner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    FState |= csDestroying;
    // Children are destroyed with their owner, last created first.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        // Clearing the child's owner first keeps its destructor from calling RemoveComponent on
        // this list while the list is being emptied.
        c->FOwner = nullptr;
        delete c;
    }
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::RemoveComponent(TComponent* c) {
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end()) FComponents.erase(it);
}

}  // namespace vex
