// The copy's thread pools: every file reported exactly once on the calling
// thread, in the order each pool promises, and nothing started after a
// report failed (a progress handler may throw).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/copyInOrder_p.h"

using clientupdate::CopyOutcome;

namespace {

// An outcome that carries its index in its status, so a report can tell
// whether it got the outcome of the file it was told about.
CopyOutcome outcomeOf(std::size_t i)
{
    CopyOutcome o;
    o.status = platform::Status::failure("Datei", std::to_string(i), "x");
    return o;
}

} // namespace

TEST(CopyInOrder, ReportsEveryFileOnceInItsOrderOnTheCallingThread)
{
    const auto caller = std::this_thread::get_id();
    for (const std::size_t workers : {1u, 2u, 8u}) {
        SCOPED_TRACE(workers);
        std::vector<std::size_t> reported;
        clientupdate::copyInOrder(
            50, workers,
            [](std::size_t i) {
                // Later files finish first: the order must still hold.
                std::this_thread::sleep_for(std::chrono::microseconds((50 - i) * 20));
                return outcomeOf(i);
            },
            [&](std::size_t i, CopyOutcome o) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_EQ(o.status.path(), std::to_string(i));
                reported.push_back(i);
            });
        std::vector<std::size_t> expected(50);
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = i;
        EXPECT_EQ(reported, expected);
    }
}

TEST(CopyBesideQuick, CopiesBesideTheQuickFilesAndReportsEachOnce)
{
    const auto caller = std::this_thread::get_id();
    struct Case {
        const char* what;
        std::function<bool(std::size_t)> quick;
    };
    const std::vector<Case> cases{
        {"most quick, some copied", [](std::size_t i) { return i % 7 != 3; }},
        {"all quick", [](std::size_t) { return true; }},
        {"none quick", [](std::size_t) { return false; }},
        {"only the first copied", [](std::size_t i) { return i != 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex m;
        std::set<std::thread::id> copiedOn;
        std::vector<std::size_t> quickOrder, slowOrder;
        std::multiset<std::size_t> all;
        clientupdate::copyBesideQuick(
            40, c.quick,
            [&](std::size_t i) {
                if (!c.quick(i)) {
                    std::lock_guard<std::mutex> l(m);
                    copiedOn.insert(std::this_thread::get_id());
                }
                return outcomeOf(i);
            },
            [&](std::size_t i, CopyOutcome o) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                EXPECT_EQ(o.status.path(), std::to_string(i));
                all.insert(i);
                (c.quick(i) ? quickOrder : slowOrder).push_back(i);
            });
        EXPECT_EQ(all.size(), 40u);
        EXPECT_EQ(std::set<std::size_t>(all.begin(), all.end()).size(), 40u) << "a file reported twice";
        EXPECT_TRUE(std::is_sorted(quickOrder.begin(), quickOrder.end()));
        EXPECT_TRUE(std::is_sorted(slowOrder.begin(), slowOrder.end()));
        // Where some are quick and some not, the copies run beside them.
        if (!quickOrder.empty() && !slowOrder.empty()) {
            EXPECT_FALSE(copiedOn.count(caller)) << "a copy ran on the calling thread";
        }
    }
}

// A report that throws ends the work: the copy under way finishes, no other
// starts, and the exception reaches the caller.
TEST(CopyBesideQuick, AFailedReportStopsTheCopiesAfterTheOneUnderWay)
{
    std::atomic<int> started{0}, finished{0};
    auto quick = [](std::size_t i) { return i % 2 == 0; };
    EXPECT_THROW(clientupdate::copyBesideQuick(
                     200, quick,
                     [&](std::size_t i) {
                         if (!quick(i)) {
                             ++started;
                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                             ++finished;
                         }
                         return outcomeOf(i);
                     },
                     [&](std::size_t i, CopyOutcome) {
                         if (i == 10)
                             throw std::runtime_error("Abbruch");
                     }),
                 std::runtime_error);
    EXPECT_EQ(started.load(), finished.load()) << "a copy was left half done";
    EXPECT_LT(started.load(), 100) << "copies went on after the failure";
}
