// Calendar dates and day numbers: the Julian Day Number of a date in the
// proleptic Gregorian calendar (0001-01-01 is 1721426, 1970-01-01 2440588).
#pragma once

#include <cstdint>

int32_t voDateToDayNumber(int32_t year, int32_t month, int32_t day);
void voDayNumberToDate(int32_t dayNumber, int16_t* year, int16_t* month, int16_t* day);
