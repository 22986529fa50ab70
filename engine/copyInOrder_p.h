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
};

// Files at once when the source is a share: each file costs round trips
// there, and those overlap. On a local disk one at a time is as fast.
constexpr std::size_t kShareWorkers = 8;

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
    // no worker starts another file, and each finishes the one it has: a
    // file is never left half-written.
    struct Join {
        std::vector<std::thread>& t;
        std::mutex& m;
        bool& stop;
        ~Join()
        {
            {
                std::lock_guard<std::mutex> l(m);
                stop = true;
            }
            for (auto& th : t)
                th.join();
        }
    } join{threads, m, stop};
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

} // namespace clientupdate
