/*
 * Keeps one current cancellation per thread, swapped in by a scope's constructor and back by its
 * destructor, so scopes must end in reverse order.
 */
#include "foundation/net/request_cancellation.h"

#include "foundation/time/cancellation.h"

namespace kestrune {
namespace {

thread_local Cancellation* t_scoped_cancellation = nullptr;

}  // namespace

// previous_ is saved for a null cancel too, so the destructor can restore unconditionally.
RequestCancellationScope::RequestCancellationScope(Cancellation* cancel) : previous_(t_scoped_cancellation) {
    if (cancel != nullptr) t_scoped_cancellation = cancel;
}

RequestCancellationScope::~RequestCancellationScope() { t_scoped_cancellation = previous_; }

Cancellation* scoped_request_cancellation() { return t_scoped_cancellation; }

bool scoped_request_cancelled() { return t_scoped_cancellation != nullptr && t_scoped_cancellation->cancelled(); }

}  // namespace kestrune
