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
        {"a part sale, after a stop change whose reply was cut and while the reads lagged an adopted entry, waited "
         "for a drop in the positions that never came and was never journaled",
         {{Step::partial_adopted_entry, 10474772378576992358U},
          {Step::partial_adopted_entry, 9337328340650163755U},
          {Step::lost_change_partial_stop, 17583944332977711026U},
          {Step::lagging_fill, 1907083933665569990U},
          {Step::quote_move, 13635310584430057890U},
          {Step::quiet, 9846280142021280812U}}},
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
