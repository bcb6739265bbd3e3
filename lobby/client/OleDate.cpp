/*
 * Converts between calendar dates and day numbers whose fraction is the time of day. Parse splits
 * a text and passes the parts to FromParts, which checks them before DaysFromCivil does the
 * arithmetic; ToParts goes back and drops the time. Zero stands for an invalid date.
 */
#include "lobby/client/OleDate.h"

#include <cmath>
#include <cstdio>

namespace oledate {

namespace {
// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day comes last; January 1970 belongs to 1969 here.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

constexpr long long kEpochOffset = 25569;  // 1970-01-01 as a day number
}  // namespace

double FromParts(int year, int month, int day, int hour, int minute, int second) {
    // The month is checked before DaysInMonth uses it as an index.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
    const long long days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kEpochOffset;
    // Noon on 1970-01-01 gives 25569.5.
    return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

bool ToParts(double date, int& year, int& month, int& day) {
    // Written as a negation so that NaN is refused too.
    if (!(date > 0) || date > 3e6) return false;
    long long z = static_cast<long long>(std::floor(date)) - kEpochOffset + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month 0 is March, so 10 and 11 are January and February of the next calendar year.
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return true;
}

double Parse(const std::string& text) {
    int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0;
    char sep1 = 0, sep2 = 0;
    int n = std::sscanf(text.c_str(), "%d%c%d%c%d %d:%d:%d", &a, &sep1, &b, &sep2, &c, &h, &mi, &s);
    if (n < 5 || sep1 != sep2 || (sep1 != '/' && sep1 != '-')) return 0;
    // A lone hour without minutes is dropped, giving midnight.
    if (n < 7) h = mi = s = 0;
    if (n < 8) s = 0;
    // "2024-3-5" and "3/5/2024" both mean 5 March 2024.
    if (a >= 100) return FromParts(a, b, c, h, mi, s);  // year first
    return FromParts(c, a, b, h, mi, s);                // month/day/year
}

}  // namespace oledate
