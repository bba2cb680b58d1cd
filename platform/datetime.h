#pragma once
// TDateTime: a double counting days from 1899-12-30, the time of day as its
// fraction (the form stored in records and files). Dates before the epoch keep
// the time as a positive fraction of a negative day number.
#include <cstdint>
#include <string>
#include <string_view>

namespace korva {

using TDateTime = double;

bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
// Raise EConvertError "Invalid argument to date encode" / "time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// Date part plus time part, also for dates before 1899-12-30.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);

TDateTime Now();
TDateTime Date();
int CurrentYear();

// Fixed patterns: yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s, zzz; any other
// character is copied. "mm" is always the month: minutes are "nn".
std::string FormatDateTime(std::string_view pattern, TDateTime dt);

} // namespace korva
