// ODataDateTime is a date-time value read from a service: the point in time it names and the
// offset it was written with, so that a host can both compare instants and show the time as
// the service wrote it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>

namespace Korvath {

struct ODataDateTime {
    // Ticks: 100 nanoseconds, the finest step an Edm date-time carries.
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

    // utc: the point in time. A date-time written without an offset (Edm.DateTime usually is)
    // is taken as UTC.
    std::chrono::time_point<std::chrono::system_clock, Ticks> utc{};
    // offsetMinutes: the offset as written, minutes east of UTC ("Z" is 0, "-08:00" is -480);
    // nothing when the text had none.
    std::optional<int32_t> offsetMinutes;

    // local: the wall-clock time in the written offset (utc for a text without one).
    std::chrono::time_point<std::chrono::system_clock, Ticks> local() const {
        return utc + std::chrono::minutes(offsetMinutes.value_or(0));
    }
    bool operator==(const ODataDateTime&) const = default;
};

}  // namespace Korvath
