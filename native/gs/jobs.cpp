#include "native/gs/jobs.h"

#include "host/process.h"
#include "native/base/switches.h"
#include "native/base/thread_registry.h"
#include "native/gs/gs_switches.h"
#include "native/gs/raster/rasteriser.h"
#include "native/gs/stats.h"
#include "native/gs/wait_for_work.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <x86intrin.h>

namespace gs {

namespace {

constexpr std::uint64_t ring_mask = ring_slots - 1;
// A wait for drawing jobs longer than this counts as a long wait of its kind.
constexpr std::uint64_t long_wait_ticks = 20000;
// A texture wait longer than this is logged with QOR_LOG_WAITS.
constexpr std::uint64_t logged_wait_ticks = 8000000;
constexpr std::size_t wait_log_lines = 12;
// A reader pauses between its first checks of a worker's progress, then gives up its time slice, and
// after this many time-stamp ticks sleeps until the worker wakes it: a reader that gave up its time
// slice over and over through a long wait took a core from the workers it waited for.
constexpr int reader_pauses = 4000;
constexpr std::uint64_t reader_spin_ticks = 1000000;
constexpr std::uint64_t progress_batch = 32;
// Jobs smaller than this many pixels are published in batches of job_batch.
constexpr std::int64_t batched_job_pixels = 1024;
constexpr std::uint64_t job_batch = 16;

std::atomic<std::uint64_t> worker_spin_limit{1000000};
std::atomic<std::uint64_t> hold_sequence{0};
std::atomic<std::uint64_t> pooled_loops{0};

// The newest queued job that reads a page straight from memory (a sprite drawn from a texture that is
// still being drawn); written and read by the submitting thread only.
std::uint64_t page_pending_read[page_count];
// The layout (base, format and width) each page was last written through by a queued job; written and
// read by the submitting thread only.
std::uint64_t page_writer_layout[page_count];

std::string wait_log;
std::size_t wait_log_count = 0;

Job local_job;

bool held(std::uint64_t sequence) {
    const std::uint64_t from = hold_sequence.load(std::memory_order_acquire);
    return from != 0 && sequence >= from;
}

// A worker's progress on a line of its own, so workers never share the line they write.
struct alignas(64) Progress {
    std::atomic<std::uint64_t> done{0};
};

// A value of QOR_GS_THREADS: its leading integer; a value too large for an int reads as the largest.
long long threads_setting(const char* text) {
    long long value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    while (text < end && *text == ' ')
        ++text;
    if (text < end && *text == '+')
        ++text;
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error == std::errc::result_out_of_range)
        return text[0] == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    (void)rest;
    return value;
}

// Readers asleep on some worker's progress; a worker that finds one wakes the sleepers on its slot.
std::atomic<std::int32_t> progress_sleepers{0};

void wait_for_progress(const Progress& p, std::uint64_t target) {
    const std::uint64_t since = __rdtsc();
    for (int checks = 0; p.done.load(std::memory_order_acquire) < target; ++checks) {
        if (checks < reader_pauses) {
            _mm_pause();
            continue;
        }
        if (__rdtsc() - since < reader_spin_ticks) {
            std::this_thread::yield();
            continue;
        }
        // Take the value, announce the sleep, look again, then sleep while the value holds.
        const std::uint64_t seen = p.done.load();
        progress_sleepers.fetch_add(1);
        if (p.done.load() == seen && seen < target)
            p.done.wait(seen);
        progress_sleepers.fetch_sub(1);
    }
}

// A worker's progress, published; the full barrier of the store orders it before the look for sleepers.
void publish_progress(Progress& p, std::uint64_t done) {
    p.done.store(done);
    if (progress_sleepers.load() > 0)
        p.done.notify_all();
}

class JobRing {
public:
    explicit JobRing(int workers) : count(workers) {
        if (count == 0)
            return;
        slots = std::make_unique<Job[]>(ring_slots);
        workers_left = std::make_unique<std::atomic<std::int32_t>[]>(ring_slots);
        progress = std::make_unique<Progress[]>(std::size_t(count));
        threads.reserve(std::size_t(count));
        for (int a = 0; a < count; ++a)
            threads.emplace_back([this, a] { run(a); });
    }

    ~JobRing() {
        stop.store(true);
        wake.fetch_add(1);
        wake.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

    std::uint64_t lowest() const {
        std::uint64_t low = ~std::uint64_t{0};
        for (int a = 0; a < count; ++a)
            low = std::min(low, progress[std::size_t(a)].done.load(std::memory_order_acquire));
        return low;
    }

    // Until every worker has drawn job target.
    void wait_all_workers(std::uint64_t target) {
        for (int a = 0; a < count; ++a)
            wait_for_progress(progress[std::size_t(a)], target);
    }

    const int count;
    std::unique_ptr<Job[]> slots;
    std::unique_ptr<std::atomic<std::int32_t>[]> workers_left;
    std::unique_ptr<Progress[]> progress;
    std::uint64_t submitted = 0; // the submitting thread's own
    std::uint64_t shown = 0;     // the last published, the submitting thread's copy
    std::uint64_t ring_limit = ring_slots;
    std::uint64_t cached_lowest = 0;
    alignas(64) std::atomic<std::uint64_t> published{0};
    alignas(64) std::atomic<std::int32_t> wake{0};
    std::atomic<std::int32_t> sleepers{0};
    std::atomic<bool> stop{false};

private:
    // Worker a of count: every published job in order, its own bands of each.
    void run(int a) {
        qor::RegisterThread("workers");
        std::uint64_t i = 0;
        for (;;) {
            const std::uint64_t p = WaitForWork(published, i, stop, wake, worker_spin_limit,
                                                [this](int n) { sleepers.fetch_add(n); });
            if (p == 0)
                return;
            // Progress is published when the worker has caught up, before it is held, and at least
            // every progress_batch jobs: each publication is a full barrier on a line the readers poll,
            // which cost small jobs more than their drawing.
            std::uint64_t reported = i;
            for (; i < p; ++i) {
                if (held(i + 1)) {
                    publish_progress(progress[std::size_t(a)], reported = i);
                    while (held(i + 1)) {
                        if (stop.load(std::memory_order_acquire))
                            return;
                        std::this_thread::yield();
                    }
                }
                Job& job = slots[i & ring_mask];
                // A worker with no band in the job's box has nothing to count, so it leaves the shared
                // counters' lines, and the job's count of workers left, to the workers that drew.
                const std::int32_t first = FirstBandRow(job.y0, a, count);
                if (first <= job.y1) {
                    std::uint64_t pixels = 0;
                    for (std::int32_t f = first; f <= job.y1; f += 8 * count)
                        pixels += RenderRows(job, std::max(job.y0, f), std::min(f + 7, job.y1));
                    AccountPixels(job, pixels);
                    // The last worker done with the job gives up its texel array, so textures decoded
                    // anew stay alive only while jobs that draw from them are queued. A job of one band
                    // has no one to count with.
                    if (job.drawing_workers == 1 ||
                        workers_left[i & ring_mask].fetch_sub(1, std::memory_order_acq_rel) == 1)
                        job.state.texels_owner.reset();
                }
                if (i + 1 == p || i + 1 - reported >= progress_batch)
                    publish_progress(progress[std::size_t(a)], reported = i + 1);
            }
        }
    }

    std::vector<std::thread> threads;
};

class WorkerPool {
public:
    explicit WorkerPool(int count) {
        threads.reserve(std::size_t(count));
        for (int k = 0; k < count; ++k)
            threads.emplace_back([this] { run(); });
    }

    ~WorkerPool() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        work.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

    bool empty() const { return threads.empty(); }

    void parallel_for(int first, int last_index, const std::function<void(int)>& f) {
        {
            std::lock_guard lock(mutex);
            task = &f;
            next.store(first, std::memory_order_relaxed);
            last = last_index;
            remaining = int(threads.size());
            ++generation;
        }
        work.notify_all();
        claim(f, last_index);
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return remaining == 0; });
        task = nullptr;
    }

private:
    void claim(const std::function<void(int)>& f, int last_index) {
        for (;;) {
            const int i = next.fetch_add(4, std::memory_order_relaxed);
            if (i > last_index)
                return;
            for (int k = i; k < i + 4 && k <= last_index; ++k)
                f(k);
        }
    }

    void run() {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stop || generation != seen; });
            if (stop)
                return;
            seen = generation;
            const std::function<void(int)>& f = *task;
            const int last_index = last;
            lock.unlock();
            claim(f, last_index);
            lock.lock();
            if (--remaining == 0)
                done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable work, done;
    const std::function<void(int)>* task = nullptr;
    std::atomic<std::int32_t> next{0};
    std::int32_t last = 0;
    int remaining = 0;
    std::uint64_t generation = 0;
    bool stop = false;
    std::vector<std::thread> threads;
};

// Both live until process exit, when this holder stops and joins them.
struct JobThreads {
    std::mutex mutex;
    std::atomic<JobRing*> ring{nullptr};
    std::atomic<WorkerPool*> pool{nullptr};
    ~JobThreads() { stop(); }
    void stop() {
        delete ring.exchange(nullptr);
        delete pool.exchange(nullptr);
    }
};

JobThreads& job_threads() {
    static JobThreads threads;
    return threads;
}

unsigned hardware_threads() {
    return host::usable_processors();
}

const char* configured_threads() {
    const Switches& s = switches();
    return s.threads_set ? s.threads.c_str() : nullptr;
}

// The ring or the pool, made with count(setting, hardware threads) threads at the first call.
template <class T> T& made(std::atomic<T*>& slot, int (*count)(const char*, unsigned)) {
    T* p = slot.load(std::memory_order_acquire);
    if (!p) [[unlikely]] {
        std::lock_guard lock(job_threads().mutex);
        p = slot.load();
        if (!p) {
            p = new T(count(configured_threads(), hardware_threads()));
            slot.store(p);
        }
    }
    return *p;
}

JobRing& ring() {
    return made(job_threads().ring, JobWorkerCount);
}

WorkerPool& pool() {
    return made(job_threads().pool, PoolThreadCount);
}

void account_wait(WaitKind kind, std::uint64_t ticks) {
    live_stats.wait_time += ticks;
    live_stats.wait_time_by_kind[kind] += ticks;
    if (ticks > long_wait_ticks)
        ++live_stats.long_waits_by_kind[kind];
}

std::uint64_t highest_pending(const std::vector<std::uint32_t>& pages, const std::uint64_t* table) {
    std::uint64_t highest = 0;
    for (std::uint32_t page : pages)
        highest = std::max(highest, table[page & (page_count - 1)]);
    return highest;
}

// The submitted jobs, to the workers; the full barrier of the exchange orders it before the look for
// sleepers.
void publish_jobs(JobRing& r) {
    r.shown = r.submitted;
    r.published.exchange(r.submitted);
    if (r.sleepers.load() > 0) {
        r.wake.fetch_add(1);
        r.wake.notify_all();
    }
}

// Checks that loops of the pool never nest nor come from two threads at once.
std::atomic<bool> pool_in_use{false};

} // namespace

int JobWorkerCount(const char* setting, unsigned n) {
    long long c;
    if (setting)
        c = threads_setting(setting);
    else if (n >= 12)
        c = n * 5 / 8;
    else if (n < 4)
        c = 0;
    else
        c = n - 2;
    if (c > 16 || c < 0)
        return 16;
    return c < 2 ? 0 : int(c);
}

int PoolThreadCount(const char* setting, unsigned n) {
    const long long c = setting ? threads_setting(setting) : n < 2 ? 0 : n - 1;
    return c > 15 || c < 0 ? 15 : int(c);
}

std::int32_t FirstBandRow(std::int32_t y0, int a, int c) {
    const std::int32_t b0 = y0 / 8;
    return (b0 + (c + a - b0 % c) % c) * 8;
}

std::int32_t DrawingWorkers(std::int32_t y0, std::int32_t y1, int c) {
    // The workers' first bands lie at y0's band and the c - 1 after it.
    return std::clamp(y1 / 8 - y0 / 8 + 1, 0, c);
}

void AccountPixels(const Job& job, std::uint64_t pixels) {
    pixels_total.fetch_add(pixels, std::memory_order_relaxed);
    std::atomic_ref(page_pixels[page_of(job.state.frame_layout.base)])
        .fetch_add(pixels, std::memory_order_relaxed);
    if (job.state.tme)
        textured_pixels_total.fetch_add(pixels, std::memory_order_relaxed);
    shaded_pixels_total.fetch_add(TakeShadedPixels(), std::memory_order_relaxed);
}

bool HasJobWorkers() {
    return ring().count > 0;
}

Job& TakeJob() {
    JobRing& r = ring();
    if (!r.count || PrimLogOn())
        return local_job;
    const std::uint64_t s = r.submitted;
    if (s >= r.ring_limit) {
        // The slot's last job must be drawn before the slot is filled again.
        FlushJobs();
        r.wait_all_workers(s - ring_mask);
        r.cached_lowest = r.lowest();
        r.ring_limit = r.cached_lowest + ring_slots;
    }
    return r.slots[s & ring_mask];
}

void PublishJob(const std::vector<std::uint32_t>& written_pages,
                const std::vector<std::uint32_t>& read_pages) {
    JobRing& r = ring();
    const std::uint64_t sequence = r.submitted + 1;
    for (std::uint32_t page : written_pages)
        page_pending_job[page] = sequence;
    for (std::uint32_t page : read_pages)
        page_pending_read[page & (page_count - 1)] = sequence;
    // Only the workers with a band in the job's box count down (a lone one needs no count); with none
    // the texels go now.
    Job& job = r.slots[(sequence - 1) & ring_mask];
    job.drawing_workers = DrawingWorkers(job.y0, job.y1, r.count);
    if (job.drawing_workers == 0)
        job.state.texels_owner.reset();
    else if (job.drawing_workers > 1)
        r.workers_left[(sequence - 1) & ring_mask].store(job.drawing_workers, std::memory_order_relaxed);
    r.submitted = sequence;
    // Small jobs are shown to the workers in batches: each publication takes the line every waiting
    // worker reads, which cost the submitting thread more than a small job's set-up. Everything that
    // waits for jobs, and the GS thread at the end of each batch of commands, publishes the rest.
    const std::int64_t area = std::int64_t(job.x1 - job.x0 + 1) * (job.y1 - job.y0 + 1);
    if (area >= batched_job_pixels || sequence - r.shown >= job_batch)
        publish_jobs(r);
}

void FlushJobs() {
    JobRing& r = ring();
    if (r.shown < r.submitted)
        publish_jobs(r);
}

std::uint64_t LowestProgress(std::uint64_t sequence) {
    JobRing& r = ring();
    if (r.count && r.cached_lowest < sequence)
        r.cached_lowest = r.lowest();
    return r.cached_lowest;
}

void WaitJobs(std::uint64_t sequence, WaitKind kind) {
    JobRing& r = ring();
    if (!r.count)
        return;
    const std::uint64_t start = __rdtsc();
    // A job not yet published is never waited for.
    const std::uint64_t target = std::min(sequence, r.submitted);
    if (r.cached_lowest < target) {
        r.cached_lowest = r.lowest();
        if (r.cached_lowest < target) {
            FlushJobs();
            r.wait_all_workers(target);
            r.cached_lowest = r.lowest();
        }
    }
    account_wait(kind, __rdtsc() - start);
}

void WaitAll() {
    JobRing& r = ring();
    if (!r.count)
        return;
    const std::uint64_t start = __rdtsc();
    FlushJobs();
    r.wait_all_workers(r.submitted);
    r.cached_lowest = r.submitted;
    account_wait(wait_full, __rdtsc() - start);
}

void WaitRect(const Layout& layout, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
              WaitKind kind) {
    if (x1 < x0 || y1 < y0 || !HasJobWorkers())
        return;
    const std::uint64_t highest =
        highest_pending(RectPages(layout, std::uint32_t(std::max(x0, 0)), std::uint32_t(std::max(x1, 0)),
                                  std::uint32_t(std::max(y0, 0)), std::uint32_t(std::max(y1, 0))),
                        page_pending_job);
    if (highest)
        WaitJobs(highest, kind);
}

void WaitUploadRect(const Layout& layout, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                    std::uint32_t y1) {
    if (x1 < x0 || y1 < y0 || !HasJobWorkers())
        return;
    const std::vector<std::uint32_t> pages = RectPages(layout, x0, x1, y0, y1);
    const std::uint64_t highest =
        std::max(highest_pending(pages, page_pending_job), highest_pending(pages, page_pending_read));
    if (highest)
        WaitJobs(highest, wait_upload);
}

void WaitOtherLayoutWriters(const Layout& layout, const std::uint32_t* pages, std::size_t count) {
    const std::uint64_t key = std::uint64_t(layout.base) | std::uint64_t(layout.psm) << 32 |
                              std::uint64_t(layout.pages_per_row) << 40;
    std::uint64_t highest = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t page = pages[k] & (page_count - 1);
        if (page_writer_layout[page] != key)
            highest = std::max(highest, page_pending_job[page]);
        page_writer_layout[page] = key;
    }
    // Counted with the waits for every job before it: what it waits for is the jobs up to the writer.
    if (highest > LowestProgress(highest))
        WaitJobs(highest, wait_full);
}

void WaitTexturePages(const std::vector<std::uint32_t>& pages) {
    if (!HasJobWorkers())
        return;
    const std::uint64_t highest = highest_pending(pages, page_pending_job);
    if (!highest)
        return;
    const std::uint64_t start = __rdtsc();
    WaitJobs(highest, wait_texture);
    const std::uint64_t ticks = __rdtsc() - start;
    if (ticks > logged_wait_ticks && wait_log_count < wait_log_lines &&
        qor::switch_set(qor::Switch::log_waits)) {
        char line[128];
        std::snprintf(line, sizeof line, "gs: waited %.1f Mcycles for texture pages %u.. (%zu pages)\n",
                      double(ticks) / 1e6, pages.empty() ? 0u : pages.front(), pages.size());
        wait_log += line;
        ++wait_log_count;
    }
}

void ParallelFor(int first, int last, const std::function<void(int)>& task) {
    if (last < first)
        return;
    WorkerPool& p = pool();
    if (p.empty()) {
        for (int i = first; i <= last; ++i)
            task(i);
        return;
    }
    [[maybe_unused]] const bool busy = pool_in_use.exchange(true);
    assert(!busy && "the parallel-for pool is used by one thread at a time");
    pooled_loops.fetch_add(1, std::memory_order_relaxed);
    p.parallel_for(first, last, task);
    pool_in_use.store(false);
}

std::string WaitLogLines() {
    return wait_log;
}

namespace testing {

void restart_job_threads(int job_workers, int pool_threads) {
    JobThreads& t = job_threads();
    std::lock_guard lock(t.mutex);
    t.stop();
    t.ring.store(new JobRing(job_workers < 2 ? 0 : std::min(job_workers, 16)));
    t.pool.store(new WorkerPool(std::clamp(pool_threads, 0, 15)));
    local_job = Job{};
}

void hold_workers_at(std::uint64_t sequence) {
    hold_sequence.store(sequence, std::memory_order_release);
}

std::uint64_t pool_loops() {
    return pooled_loops.load();
}

void set_worker_spin_limit(std::uint64_t ticks) {
    worker_spin_limit.store(ticks, std::memory_order_relaxed);
}

std::uint64_t submitted_jobs() {
    return ring().submitted;
}

void reset_jobs() {
    WaitAll();
    std::memset(page_pending_read, 0, sizeof page_pending_read);
    wait_log.clear();
    wait_log_count = 0;
}

} // namespace testing

} // namespace gs
