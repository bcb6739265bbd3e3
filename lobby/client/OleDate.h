#pragma once
#include <string>

// Dates as days since 30 December 1899 (the fraction is the time of day),
// the form the record and the voice-mail list keep.
namespace oledate {

// 0 when the date is not a real calendar date (or before the year 100).
double FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Splits a date (the time part is dropped); false for 0 or a negative date.
bool ToParts(double date, int& year, int& month, int& day);
// Reads "YYYY/MM/DD[ HH:MM[:SS]]" (also with "-"), or "MM/DD/YYYY[ ...]";
// 0 when unreadable.
double Parse(const std::string& text);

}  // namespace oledate
