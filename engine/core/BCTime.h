/*
 * Declares the time conversions and the two broken-down local time structures they fill. The class
 * works in Unix seconds, while the SyGet date functions count from 1601.
 */
#pragma once

#include <cstdint>

#include "engine/core/BCString.h"

// Broken-down local time.
struct sytm {
    int second;
    int minute;
    int hour;
    int day;
    // 1 to 12, unlike the C library's 0 to 11; year is the full year.
    int month;
    int year;
};

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    // 0 is Sunday.
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// Found-file times are Unix seconds, 0 meaning "no time".
class BCTime {
public:
    // Returns false and leaves out untouched for times before 1970-01-01 00:00:01 UTC.
    static bool NtfsTimeToCTime(unsigned long long fileTime, unsigned long long& out);
    static unsigned long long GMTTimeToCTime(unsigned int secondsSince1904);
    static bool MakeCTime(unsigned year, unsigned month, unsigned day, unsigned long long& out);
    static bool GetLocalTimeForCppTime(unsigned long long t, sytm& out);
    static BString GetTimeString(unsigned long long t);
};

unsigned long long SyGetSecond_1601_1_1(unsigned short year, unsigned short month, unsigned short day);
// In 100-nanosecond steps; 0 for an invalid date.
unsigned long long SyGetFileTime(unsigned short year, unsigned short month, unsigned short day);
bool SySetFileToCurrentTime(void* handle);
bool SyGetLocalTime(SYSTEMTIME* out);
