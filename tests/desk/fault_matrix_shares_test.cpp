// Sequences the live fault matrix once broke on the shares a row believes
// it holds, as it shrunk them, replayed on both brokers.

#include <gtest/gtest.h>

#include "desk/fault_matrix_harness.h"

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::Step;

// The cases here are replayed on both brokers, so a sequence belongs in this list only if it has
// to hold on each of them. Every entry pairs a sentence saying what once went wrong with the
// ordered steps that led there, and each step carries its own 64-bit number. The sentence is the
// only record of why a case is kept, so a new entry needs one that names the wrong outcome, not
// just the steps.
const std::vector<fault_matrix::KeptSequence>& kept_sequences() {
    // Step kind, number and position together make up a case: the last entry opens with
    // partial_adopted_entry twice, and only the numbers differ. Changing a number or reordering
    // steps therefore replaces the kept case with another one. The U suffix is needed because many
    // values exceed the signed 64-bit maximum of 9223372036854775807; 16791702674317363092 in the
    // second entry would not be a valid decimal literal without it.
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
    // The reference stays valid until the program exits because the vector is a function-local
    // static; with a plain local it would dangle. The list is built on the first call, and when
    // both broker tests run in one process the second gets the same object. It is const, so one
    // replay cannot alter what the next one sees.
    return kept;
}

// Sequences with positions reads that lag past the bound and trades made
// outside the desk, each kept on the broker whose matrix broke on it.
const std::vector<fault_matrix::KeptSequence>& kept_on_tradier() {
    // The share counts in the sentences show the size of each mismatch. In the third entry the row
    // holds 17 while its stop covers 7, which leaves 10 shares without a stop. In the last, an
    // exit for 4 is working when 1 share is sold elsewhere, so 3 are held and a full fill would
    // sell 1 too many. Four of the five entries also set a third member to true. The first omits
    // it and takes the default, as do all entries in the other two lists, so a copied entry must
    // carry its flag along.
    static const std::vector<fault_matrix::KeptSequence> kept = {
        {"an add-on cancelled after its stop sold part of the lot, under a long lag, left the row below the account",
         {{Step::lagging_fill, 3414956089563965540U},
          {Step::cancel_add_on_after_stop_sale, 8987413421681391907U},
          {Step::quiet, 10387439639194965370U}}},
        {"a stop that sold part of the lot, cancelled to be resized beside an add-on after an outside buy, was "
         "taken for a raced fill, and the lot had no stop",
         {{Step::stop_part_during_add_on, 18259316034604481496U},
          {Step::quote_move, 1169922477134505979U},
          {Step::outside_buy, 3360616854188736797U},
          {Step::protect, 6890024180643246047U},
          {Step::quiet, 5589978897931549102U}},
         true},
        {"after an outside buy the row took the account's 17, but its stop, resting above the row's stop level, "
         "was never resized from 7",
         {{Step::failed_then_lagging_read, 2632053542490230647U},
          {Step::cancel_fault, 9144202069726331804U},
          {Step::outside_buy, 3013899006876935484U},
          {Step::fill_exit, 10501453123146982866U},
          {Step::quote_move, 17256880696607879010U},
          {Step::lost_protective_reply, 7353646675566224881U},
          {Step::failed_then_lagging_read, 14386554745546432141U},
          {Step::quiet, 3115454794349768331U}},
         true},
        {"the rest of a stop that sold 4, left working when the trader sold the last share at the broker, was "
         "cancelled while its read failed and dropped, and its sale was never journaled",
         {{Step::stream_silence, 2760582989131105984U},
          {Step::fill_buy, 16324672427413838154U},
          {Step::quote_move, 7597433379082675626U},
          {Step::sell, 2224574039634204741U},
          {Step::outside_buy, 1463194787570434759U},
          {Step::outside_sale, 14520637711698069202U},
          {Step::protect, 9224052110427235559U},
          {Step::lost_protective_reply, 7739211896812819678U},
          {Step::fill_buy_and_stop, 17273590300174988163U},
          {Step::failed_then_lagging_read, 9391670289487107159U},
          {Step::stop_move_cancels_fail, 7027568058023319198U},
          {Step::lagging_fill, 14139711332070171667U},
          {Step::outside_buy, 6114564792091572551U},
          {Step::lost_change_partial_stop, 752996455903940793U},
          {Step::cancel_fault, 14970571391921251027U},
          {Step::lagging_fill, 9887675517102211647U},
          {Step::outside_buy, 5720511380702469492U},
          {Step::busy_reply, 3587499231432094586U},
          {Step::outside_buy, 6459310180159712553U},
          {Step::partial_adopted_after_restart, 8666032103106459267U},
          {Step::failed_then_lagging_read, 10167966010173098107U},
          {Step::partial_adopted_entry, 2924593129256859693U},
          {Step::lost_protective_reply, 13467914197818443778U},
          {Step::clock_jump, 3549988290674922833U},
          {Step::read_fault, 17788724775458984735U},
          {Step::quote_move, 18258317890102707229U},
          {Step::quiet, 8930101507130270322U},
          {Step::fill_exit, 4920278664955370196U},
          {Step::sell, 8406950060783374276U},
          {Step::outside_buy, 11579463437219095426U},
          {Step::lagging_fill, 15480644940419030646U},
          {Step::read_fault, 6083216787385420211U},
          {Step::fill_exit, 3783764944124543656U},
          {Step::stop_move_cancels_fail, 9227039317594321922U},
          {Step::quiet, 13217672600865968900U},
          {Step::lost_change_partial_stop, 9506392417430661936U},
          {Step::lost_change_reply, 7711182287573080765U},
          {Step::fill_buy_and_stop, 320440110946915588U},
          {Step::buy_now, 11466445072611080984U},
          {Step::fill_buy, 14432396212653094216U},
          {Step::cancel_add_on_after_stop_sale, 2687646527411859572U},
          {Step::sell, 7387307410428447104U},
          {Step::fill_exit, 14196135896752872048U},
          {Step::stream_silence, 14966406558251742666U},
          {Step::lost_protective_reply, 3567045790729314948U},
          {Step::lost_change_reply, 13154699240998900752U},
          {Step::quiet, 13972569601249594245U},
          {Step::lagging_fill, 14521629463111235481U},
          {Step::buy_resting, 832375713185981499U},
          {Step::fill_buy, 14880758979199316276U},
          {Step::buy_now, 15643299525594534653U},
          {Step::buy_now, 595472715384829661U},
          {Step::protect, 17880874636879236657U},
          {Step::outside_sale, 10507643039030658733U},
          {Step::outside_sale, 5813494196363578486U},
          {Step::lost_cancel_reply, 4983895783835218896U},
          {Step::outside_sale, 11281849639472313539U},
          {Step::outside_buy, 15971457374513481796U},
          {Step::sell, 17890375169408023003U},
          {Step::buy_now, 7226706543149868862U},
          {Step::protect, 8535680821498486940U},
          {Step::fill_exit, 12149524841934672276U},
          {Step::partial_adopted_after_restart, 18045432998056751851U},
          {Step::outside_buy, 9953632160785914140U},
          {Step::replayed_fill, 13524756507104511391U},
          {Step::fill_buy_and_stop, 5158590356594935669U},
          {Step::quiet, 10564914100848832566U},
          {Step::lagging_fill, 785318840041156083U},
          {Step::quiet, 9154774357360384160U},
          {Step::sell, 506838049634662846U},
          {Step::stop_part_during_add_on, 5246981013072724346U},
          {Step::partial_adopted_entry, 2263348018297412713U},
          {Step::fill_unread, 14972009087488378480U},
          {Step::protect, 18168193676246441192U},
          {Step::stop_part_during_add_on, 16474499998644075221U},
          {Step::outside_sale, 909840649870038292U},
          {Step::lagging_fill, 14760644039311901824U},
          {Step::stop_move_cancels_fail, 11442485507953848637U},
          {Step::lost_change_reply, 17034064079508084947U},
          {Step::sell, 11579162848938126473U},
          {Step::replayed_fill, 3892404689487554883U},
          {Step::read_fault, 10411737709477985991U},
          {Step::sell, 4655390046539316189U},
          {Step::buy_now, 5780236588791509732U},
          {Step::partial_adopted_entry, 14288535271137199263U},
          {Step::sell, 2740981213124160089U},
          {Step::partial_adopted_entry, 6783713481590659912U},
          {Step::failed_then_lagging_read, 14657880767784027483U},
          {Step::quote_move, 6878042025535683242U},
          {Step::fill_buy_and_stop, 1615182557010356085U},
          {Step::quiet, 18330425943086475223U}},
         true},
        {"the trader sold 1 at the broker while the desk's exit for 4 worked, and the exit stayed above the 3 held",
         {{Step::stop_move_cancels_fail, 10503336235360382521U},
          {Step::outside_sale, 2224187445018712558U},
          {Step::quiet, 11594520934839826181U}},
         true},
    };
    // Returning by reference matters most for this list, since its fourth entry alone runs to
    // scores of steps and a return by value would copy them all on each call. That entry is one
    // continuous sequence, and its steps should not be split up or thinned out by hand.
    return kept;
}

// These cases are replayed on Alpaca only. An outside trade in the steps does not by itself call
// for the third member: the last two entries contain outside_sale or outside_buy and still leave
// it at its default, unlike the Tradier entries that have such steps.
const std::vector<fault_matrix::KeptSequence>& kept_on_alpaca() {
    // The first two entries are not duplicates. Both run failed_then_lagging_read and then quiet,
    // but with different numbers, and their sentences tell a long lag from a longer one, so
    // dropping either loses a case. A sequence need not close with quiet either: the third ends on
    // sell, and that ending is part of the case.
    static const std::vector<fault_matrix::KeptSequence> kept = {
        {"a buy filled under a failed read and a long lag was cleared as flat",
         {{Step::failed_then_lagging_read, 13162668047424105332U}, {Step::quiet, 11416179472953463489U}}},
        {"a buy filled under a failed read and a longer lag was cleared as flat",
         {{Step::failed_then_lagging_read, 337321032333080281U}, {Step::quiet, 12264842349898076600U}}},
        {"after a restart the row's records of a bought lot were dropped, a sale of part left the row short, and "
         "an emergency exit bought to cover it",
         {{Step::failed_then_lagging_read, 12758010712908809196U},
          {Step::sell, 15157500134023117555U},
          {Step::protect, 12281176228553465790U},
          {Step::fill_buy_and_stop, 15522343919831878563U},
          {Step::sell, 15757203649297998246U}}},
        {"a read between two points of the row's own buys, after a sale outside the desk, left the row above the "
         "account",
         {{Step::lot_cleared_under_trader_buy, 8749495505329046608U},
          {Step::outside_sale, 3185408146815057397U},
          {Step::partial_adopted_entry, 8340706115378152238U},
          {Step::quiet, 18310882283001590549U}}},
        {"a stop whose cancel met a fill in the quiet stretch's last pass was checked before a sync booked it",
         {{Step::outside_buy, 8883041788072192150U},
          {Step::fill_exit, 15427690705313498022U},
          {Step::outside_buy, 16440086698083588906U},
          {Step::quiet, 374786078730187938U}}},
    };
    // As in the other two lists, callers share one const object, so a new case has to be added to
    // the initializer above and not pushed in from a test.
    return kept;
}

// Each list must go with its own broker. Both have the same type, so swapping them would still
// compile, but the cases would then run on a broker they were not kept for. The body asserts
// nothing itself, and the result rests on what replay_kept reports. By default a fatal GoogleTest
// failure inside that helper ends only the helper, so the Alpaca list is still replayed after one
// in the Tradier list.
TEST(FaultMatrixShares, SequencesWithLongLagsAndOutsideTradesHold) {
    fault_matrix::replay_kept(Broker::tradier, kept_on_tradier());
    fault_matrix::replay_kept(Broker::alpaca, kept_on_alpaca());
}

// The shared list gets one test per broker, so a failing test's name tells which broker broke. A
// filter such as *OnTradier selects this test but not the Tradier half of the test above, whose
// name has no broker in it.
TEST(FaultMatrixShares, SequencesThatOnceSoldMoreThanTheLotHoldOnTradier) {
    fault_matrix::replay_kept(Broker::tradier, kept_sequences());
}

// This replays the same list object as the Tradier test, so an entry added to kept_sequences is
// picked up here with no further change. The list reaches beyond selling too much: its last two
// entries are about fills that were never journaled, so a failure here may concern the journal and
// not the size of a stop.
TEST(FaultMatrixShares, SequencesThatOnceSoldMoreThanTheLotHoldOnAlpaca) {
    fault_matrix::replay_kept(Broker::alpaca, kept_sequences());
}

}  // namespace
}  // namespace kestrune
