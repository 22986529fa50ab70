#pragma once
// The ordered thread pool of the folder copy: files copied on a few threads,
// their outcomes reported on the calling thread in the files' order.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/localCopy.h"
#include "platform/fs.h"

namespace clientupdate {

struct CopyOutcome {
    platform::Status status;
    platform::CopyNotes notes;
    // The file as the copy wrote it, for the record.
    std::optional<localcopy::RecordEntry> written;
    bool reused = false; // taken from the old copy
    bool linked = false; // as a second name of the old copy's file

    // A copy's outcome: its status, and on success what the target could
    // not keep.
    void take(const platform::Result<platform::CopyNotes>& copied)
    {
        status = copied.status();
        notes = copied.ok() ? *copied : platform::CopyNotes{};
    }
};

// Files at once when the source is a share: each file costs round trips
// there, and those overlap.
constexpr std::size_t kShareWorkers = 8;
// Files at once on a local disk: one per core (at most four), where the
// kernel's copying is the work.
inline std::size_t localWorkers()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// Stops and joins the helper threads however the calling thread leaves:
// no thread starts another file, and each finishes the one it has, so a file
// is never left half-written.
struct JoinWorkers {
    std::vector<std::thread>& threads;
    std::mutex& m;
    bool& stop;
    ~JoinWorkers()
    {
        {
            std::lock_guard<std::mutex> l(m);
            stop = true;
        }
        for (auto& th : threads)
            th.join();
    }
};

// Runs copy(i) for every index on a few threads and hands the outcomes to
// report(i, outcome) on the calling thread, strictly in index order, as
// soon as each is there. At most one outcome per file is kept, and no file
// data: memory does not grow with the files' sizes.
template <class Copy, class Report>
void copyInOrder(std::size_t n, std::size_t workers, Copy&& copy, Report&& report)
{
    if (workers <= 1 || n <= 1) {
        for (std::size_t i = 0; i < n; ++i)
            report(i, copy(i));
        return;
    }
    std::vector<std::optional<CopyOutcome>> done(n);
    std::mutex m;
    std::condition_variable cv;
    std::size_t next = 0;
    bool stop = false;
    std::vector<std::thread> threads;
    // Whatever way the loop below is left (a progress handler may throw),
    // the workers stop.
    JoinWorkers join{threads, m, stop};
    for (std::size_t w = 0; w < std::min(workers, n); ++w) {
        threads.emplace_back([&] {
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard<std::mutex> l(m);
                    if (stop || next >= n)
                        return;
                    i = next++;
                }
                CopyOutcome o = copy(i);
                {
                    std::lock_guard<std::mutex> l(m);
                    done[i] = std::move(o);
                }
                cv.notify_all();
            }
        });
    }
    for (std::size_t i = 0; i < n; ++i) {
        CopyOutcome o;
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return done[i].has_value(); });
            o = std::move(*done[i]);
            done[i].reset();
        }
        report(i, std::move(o));
    }
}

// For an update on a local disk, where most files only get a second name
// (quick(i)) and a few are really copied: the copies run on a helper thread
// while the calling thread names the rest, so the two overlap instead of
// adding up. Every outcome is reported on the calling thread, the quick
// ones as they are done, each copy as soon as it is there after that.
template <class Quick, class Copy, class Report>
void copyBesideQuick(std::size_t n, Quick&& quick, Copy&& copy, Report&& report)
{
    std::vector<std::size_t> slow;
    std::vector<bool> isQuick(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!(isQuick[i] = quick(i)))
            slow.push_back(i);
    // Only second names: one thread, they wait on the same folder. Only
    // copies: as many as a first filling uses.
    if (slow.empty() || slow.size() == n) {
        copyInOrder(n, slow.empty() ? 1 : localWorkers(), copy, report);
        return;
    }
    std::vector<std::optional<CopyOutcome>> done(slow.size());
    std::mutex m;
    std::condition_variable cv;
    std::size_t finished = 0; // slow[0 .. finished) are done
    bool stop = false;
    std::vector<std::thread> threads;
    JoinWorkers join{threads, m, stop};
    threads.emplace_back([&] {
        for (std::size_t k = 0; k < slow.size(); ++k) {
            {
                std::lock_guard<std::mutex> l(m);
                if (stop)
                    return;
            }
            CopyOutcome o = copy(slow[k]);
            {
                std::lock_guard<std::mutex> l(m);
                done[k] = std::move(o);
                finished = k + 1;
            }
            cv.notify_one();
        }
    });
    std::size_t reported = 0;
    // Reports the copies that are done; with wait, the next one first waits.
    auto reportCopies = [&](bool wait) {
        while (reported < slow.size()) {
            CopyOutcome o;
            {
                std::unique_lock<std::mutex> l(m);
                if (wait)
                    cv.wait(l, [&] { return finished > reported; });
                else if (finished <= reported)
                    return;
                o = std::move(*done[reported]);
                done[reported].reset();
            }
            const std::size_t i = slow[reported++];
            report(i, std::move(o));
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!isQuick[i])
            continue;
        report(i, copy(i));
        reportCopies(false);
    }
    reportCopies(true);
}

} // namespace clientupdate
