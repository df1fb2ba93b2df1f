// Sequences the live fault matrix once broke on the shares a row believes
// it holds, as it shrunk them, replayed on both brokers.

#include <gtest/gtest.h>

#include "desk/fault_matrix_harness.h"

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::Step;

const std::vector<fault_matrix::KeptSequence>& kept_sequences() {
    static const std::vector<fault_matrix::KeptSequence> kept = {
        {"a resized stop went out beside the old stop whose cancels failed, and the two sold more than the lot",
         {{Step::stop_move_cancels_fail, 1212783577794143744U}}},
        {"a resized stop went out beside an uncancellable one after a lagging read",
         {{Step::buy_resting, 16791702674317363092U},
          {Step::lagging_fill, 11430423993578724076U},
          {Step::stop_move_cancels_fail, 4291448536076600674U}}},
        {"a stop for an adopted partly filled entry went out beside the stale stop for its first part",
         {{Step::partial_adopted_entry, 7713867362789092354U},
          {Step::stop_move_cancels_fail, 16099611553390480841U}}},
        {"an entry adopted by client id across failed and lagging reads left the row below the account, and the "
         "emergency exit's fill was never journaled",
         {{Step::failed_then_lagging_read, 11905006847353143252U},
          {Step::partial_adopted_entry, 159694024991821617U},
          {Step::failed_then_lagging_read, 10585552024582322751U},
          {Step::stop_move_cancels_fail, 4383843948388070671U},
          {Step::quiet, 5914570404367804507U}}},
    };
    return kept;
}

TEST(FaultMatrixShares, SequencesThatOnceSoldMoreThanTheLotHoldOnTradier) {
    fault_matrix::replay_kept(Broker::tradier, kept_sequences());
}

TEST(FaultMatrixShares, SequencesThatOnceSoldMoreThanTheLotHoldOnAlpaca) {
    fault_matrix::replay_kept(Broker::alpaca, kept_sequences());
}

}  // namespace
}  // namespace kestrune
