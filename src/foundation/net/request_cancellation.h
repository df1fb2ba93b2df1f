#pragma once

namespace kestrune {

class Cancellation;

// Lends a cancellation to every request the calling thread makes while the
// scope lives and that carries none of its own, so that a stretch of work
// built from calls that take no cancellation (a broker probe, a vault
// exchange) can still be ended at once from another thread. Scopes nest;
// each puts back the one it found. A null cancellation lends nothing and
// leaves the outer scope in force.
class RequestCancellationScope {
public:
    explicit RequestCancellationScope(Cancellation* cancel);
    ~RequestCancellationScope();
    RequestCancellationScope(const RequestCancellationScope&) = delete;
    RequestCancellationScope& operator=(const RequestCancellationScope&) = delete;

private:
    Cancellation* previous_;
};

// The cancellation of the innermost scope on the calling thread; null
// outside every scope.
Cancellation* scoped_request_cancellation();

// True once the innermost scope's cancellation has fired: a request that
// failed under it was ended on purpose, not by its peer.
bool scoped_request_cancelled();

}  // namespace kestrune
