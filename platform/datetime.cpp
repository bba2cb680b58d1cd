/*
 * Converts between calendar dates and times and the TDateTime day count, and formats such a value
 * as text. Dates are encoded with DaysFromCivil, which counts days from 1970-01-01, less kEpoch,
 * so that 1899-12-30 is day 0; they are decoded by adding kEpoch back and calling CivilFromDays.
 * The time of day is kept as whole milliseconds over a day, read back from the absolute value of
 * the fraction. FormatDateTime decodes once and then writes each run of pattern letters with
 * PutNum into one buffer.
 */
#include "platform/datetime.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include "platform/PlatformMessages.h"
#include "platform/error.h"

namespace korva {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts the year from March, so a leap day falls at the year's end: 2000-01-15 is reckoned in
    // year 1999.
    y -= m <= 2;
    // Rounds down for negative years: y = -1 lands in era -1, not era 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: March 1 gives 0 and January 1 gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The 719468 shift makes 1970-01-01 come out as 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    // Reverses DaysFromCivil, starting from the same March-based era.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Minus 25569, so EncodeDate(1970, 1, 1) gives 0 - kEpoch = 25569.
const int64_t kEpoch = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 has no leap day and 2000 has one.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// v with at least `width` digits at o; returns the end.
char* PutNum(char* o, int v, int width) {
    char digits[12];
    int n = 0;
    // The magnitude is taken as unsigned, so INT_MIN is negated without overflow.
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *o++ = '-';
    // Padding counts digits only and follows the sign: -5 at width 2 gives "-05".
    for (int k = n; k < width; ++k) *o++ = '0';
    while (n > 0) *o++ = digits[--n];
    return o;
}

} // namespace

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int min, int sec, int msec) {
    return hour >= 0 && hour < 24 && min >= 0 && min < 60 && sec >= 0 && sec < 60 && msec >= 0 && msec < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
    if (!IsValidDate(year, month, day)) return false;
    date = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
    if (!IsValidTime(hour, min, sec, msec)) return false;
    // 12:00:00.000 is 43200000 ms, which gives 0.5. The largest total, 86399999, still fits an
    // int.
    time = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / 86400000.0;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime d = 0;
    if (!TryEncodeDate(year, month, day, d)) throw EConvertError(msg::DateEncode);
    return d;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime t = 0;
    if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError(msg::TimeEncode);
    return t;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    const double d = std::trunc(date);
    // The time's fraction is always positive. For a date before the epoch it is subtracted: day -1
    // at 06:00 is -1.25.
    const double t = std::fabs(time - std::trunc(time));
    return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    // Outside 0001-01-01 .. 9999-12-31 (NaN included) there is no calendar
    // date: zeros, rather than a conversion of an out-of-range double.
    const double days = std::trunc(dt);
    // These are the day numbers of 0001-01-01 and 9999-12-31.
    if (!(days >= -693593.0 && days <= 2958465.0)) {
        year = month = day = 0;
        return;
    }
    CivilFromDays(static_cast<int64_t>(days) + kEpoch, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    // Rounded to the millisecond. A fraction that rounds to a full day is held at 23:59:59.999 so
    // it never rolls into the next day.
    double ms = std::nearbyint(std::fabs(dt - std::trunc(dt)) * 86400000.0);
    if (ms > 86399999.0) ms = 86399999.0;
    // NaN fails every comparison, so it is caught here.
    if (!(ms >= 0)) ms = 0;  // NaN or infinity: midnight
    int64_t v = static_cast<int64_t>(ms);
    msec = static_cast<int>(v % 1000);
    v /= 1000;
    sec = static_cast<int>(v % 60);
    v /= 60;
    min = static_cast<int>(v % 60);
    hour = static_cast<int>(v / 60);
}

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm lt{};
    localtime_r(&ts.tv_sec, &lt);
    TDateTime d = 0, t = 0;
    TryEncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, d);
    // A leap second (60) is held at 59. Nanoseconds are truncated to milliseconds.
    TryEncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec > 59 ? 59 : lt.tm_sec, static_cast<int>(ts.tv_nsec / 1000000), t);
    return ComposeDateTime(d, t);
}

// Truncation toward zero keeps the day number, also for negative values such as -1.25.
TDateTime Date() { return std::trunc(Now()); }

int CurrentYear() {
    int y = 0, m = 0, d = 0;
    DecodeDate(Now(), y, m, d);
    return y;
}

std::string FormatDateTime(std::string_view pattern, TDateTime dt) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDate(dt, y, mo, d);
    DecodeTime(dt, h, mi, s, ms);
    // Written into a buffer and made a string once. A field gives at most
    // three characters per letter of its pattern (a month "m" up to 2, a
    // millisecond "z" up to 3) and its values are small.
    char local[256];
    std::unique_ptr<char[]> large;
    // Four bytes per pattern character plus 16. A 300-character pattern needs 1216 bytes and goes
    // to the heap.
    const size_t cap = pattern.size() * 4 + 16;
    if (cap > sizeof local) large = std::make_unique_for_overwrite<char[]>(cap);
    char* const begin = large ? large.get() : local;
    char* o = begin;
    size_t i = 0;
    // Counts the letters of one run. OR-ing 0x20 folds upper-case ASCII letters to lower case, so
    // "YYYY" matches like "yyyy".
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < pattern.size() && (pattern[i + n] | 0x20) == c) ++n;
        return n;
    };
    while (i < pattern.size()) {
        const char c = static_cast<char>(pattern[i] | 0x20);
        size_t n = 0;
        switch (c) {
        case 'y':
            n = run('y');
            // Three or more y's give the year padded to 4 digits; "y" or "yy" give two: 2024 gives
            // "24".
            if (n >= 3) o = PutNum(o, y, 4);
            else o = PutNum(o, y % 100, 2);
            break;
        // A longer run is used two letters at a time: "mmm" for March gives "03" then "3", which
        // is "033".
        case 'm': n = std::min<size_t>(run('m'), 2); o = PutNum(o, mo, static_cast<int>(n)); break;
        case 'd': n = std::min<size_t>(run('d'), 2); o = PutNum(o, d, static_cast<int>(n)); break;
        case 'h': n = std::min<size_t>(run('h'), 2); o = PutNum(o, h, static_cast<int>(n)); break;
        case 'n': n = std::min<size_t>(run('n'), 2); o = PutNum(o, mi, static_cast<int>(n)); break;
        case 's': n = std::min<size_t>(run('s'), 2); o = PutNum(o, s, static_cast<int>(n)); break;
        // "zzz" pads to three digits (7 gives "007"); "z" and "zz" give no padding.
        case 'z': n = std::min<size_t>(run('z'), 3); o = PutNum(o, ms, n == 3 ? 3 : 1); break;
        default:
            *o++ = pattern[i];
            n = 1;
            break;
        }
        i += n;
    }
    return std::string(begin, o);
}

} // namespace korva
