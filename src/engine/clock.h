#pragma once
// The render loop's notion of time, injected so that frames, pacing, statistics and jitter can be
// driven by a fake clock in tests. Instants are monotonic.
#include <atomic>
#include <chrono>

namespace lumavant::engine {

using Instant = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

// The busy-wait before a deadline of a clock that does not say better.
inline constexpr Nanos kSpinWindow = std::chrono::milliseconds(2);

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() = 0;
    virtual void sleep_for(Nanos duration) = 0;
    // Sleeps until `deadline` (at once when it has passed). By default as sleep_for the time left.
    virtual void sleep_until(Instant deadline) {
        Instant at = now();
        if (at < deadline) sleep_for(deadline - at);
    }
    // One turn of a busy wait (the processor's pause hint).
    virtual void spin_pause() = 0;
    // How long before a deadline the pacer stops sleeping and busy-waits: as long as this clock's
    // sleeps may wake up late.
    virtual Nanos spin_window() const { return kSpinWindow; }
};

// One turn of a busy wait on this processor: its pause hint (a yield where it has none).
void cpu_pause();

// The monotonic clock. It sleeps to absolute deadlines, and its sleeps wake close enough to them
// that the final busy wait is short.
class SteadyClock final : public Clock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Nanos duration) override;
    void sleep_until(Instant deadline) override;
    void spin_pause() override;
    Nanos spin_window() const override { return std::chrono::microseconds(100); }
};

// Time moves only when told: by advance(), by sleep_for(), and by `spin_step` per spin_pause().
// Safe to read and advance from several threads.
class FakeClock final : public Clock {
public:
    explicit FakeClock(Instant start = Instant(std::chrono::hours(1)), Nanos spin_step = std::chrono::microseconds(1))
        : now_(start.time_since_epoch().count()), spin_step_(spin_step.count()) {}

    Instant now() override { return Instant(Nanos(now_.load())); }
    void sleep_for(Nanos duration) override {
        if (duration.count() > 0) advance(duration);
        slept_.fetch_add(duration.count() > 0 ? duration.count() : 0);
    }
    void spin_pause() override { now_.fetch_add(spin_step_); }

    void advance(Nanos duration) { now_.fetch_add(duration.count()); }
    // Total time spent in sleep_for, for pacing tests.
    Nanos slept() const { return Nanos(slept_.load()); }

private:
    std::atomic<Nanos::rep> now_;
    const Nanos::rep spin_step_;
    std::atomic<Nanos::rep> slept_{0};
};

// `later - earlier`, never negative.
inline Nanos elapsed(Instant earlier, Instant later) { return later > earlier ? later - earlier : Nanos(0); }

inline double to_seconds(Nanos duration) { return std::chrono::duration<double>(duration).count(); }
inline double to_millis(Nanos duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace lumavant::engine
