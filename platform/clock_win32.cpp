#include "platform/clock.h"

#include "platform/win32_p.h"

namespace platform {

// The zone's rules for the date in question (summer time or not), as the
// Explorer shows a file's time.
LocalTime toLocalTime(TimePoint t)
{
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const FILETIME ft = win32::nsToFileTime(ns);
    SYSTEMTIME utc{}, local{};
    LocalTime r;
    if (!::FileTimeToSystemTime(&ft, &utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return r;
    r.year = local.wYear;
    r.month = local.wMonth;
    r.day = local.wDay;
    r.hour = local.wHour;
    r.minute = local.wMinute;
    r.second = local.wSecond;
    r.millisecond = local.wMilliseconds;
    return r;
}

} // namespace platform
