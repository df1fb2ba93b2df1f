#include "ui/champion_requests.h"

#include <utility>

namespace kestrune::ui {
namespace {

template <typename Shared>
void publish(const std::shared_ptr<Shared>& shared, ChampionOutcome outcome) {
    const std::scoped_lock lock(shared->mutex);
    shared->busy = false;
    if (!shared->shut_down) shared->outcome = std::move(outcome);
}

}  // namespace

ChampionRequests::~ChampionRequests() { shut_down(); }

bool ChampionRequests::start(Request request) {
    {
        const std::scoped_lock lock(shared_->mutex);
        if (shared_->busy || shared_->shut_down) return false;
        shared_->busy = true;
    }
    // The last worker has published and is about to end.
    if (worker_.joinable()) worker_.join();
    worker_ = std::jthread([shared = shared_, request = std::move(request), limits = limits_] {
        publish(shared, request(limits, &shared->cancel));
    });
    return true;
}

bool ChampionRequests::start_check(Engine& engine, AccountSession session) {
    return start([engine = &engine, session = std::move(session)](const HttpLimits& limits, Cancellation* cancel) {
        return ChampionOutcome(champion_status(session, *engine, limits, cancel));
    });
}

bool ChampionRequests::start_fetch(Engine& engine, AccountSession session) {
    return start([engine = &engine, session = std::move(session)](const HttpLimits& limits, Cancellation* cancel) {
        return ChampionOutcome(fetch_champions(session, *engine, limits, cancel));
    });
}

bool ChampionRequests::busy() const {
    const std::scoped_lock lock(shared_->mutex);
    return shared_->busy;
}

std::optional<ChampionOutcome> ChampionRequests::take_outcome() {
    const std::scoped_lock lock(shared_->mutex);
    return std::exchange(shared_->outcome, std::nullopt);
}

void ChampionRequests::shut_down() {
    {
        const std::scoped_lock lock(shared_->mutex);
        shared_->shut_down = true;
        shared_->outcome.reset();
    }
    shared_->cancel.cancel();
    if (worker_.joinable()) worker_.join();
}

}  // namespace kestrune::ui
