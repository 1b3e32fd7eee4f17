// Inside the value-class converter: the three forms every source is read
// into, the conversion job, and the reports by mode. Shared by the
// converter's sources only.
#pragma once

#include "base/conv/BaseNumeric.h"

#include <cstddef>
#include <cstdint>

namespace base_numeric {

// A decimal number as digits: 0.d1d2...dn x 10^integerDigits. Zero is the
// one digit '0' with one integer digit. Special values (the infinities and
// NaNs laid out as text) carry their text in the digits and are never
// normalised.
struct Decimal {
    int32_t integerDigits = 1;
    int32_t count = 1;
    bool negative = false;
    bool exponent = false;
    bool special = false;
    char digits[BASE_DIGITS_MAX + 1] = {'0'};

    bool isZero() const { return !special && count == 1 && digits[0] == '0'; }
    void setZero()
    {
        integerDigits = 1;
        count = 1;
        negative = false;
        digits[0] = '0';
    }
};

enum class Form { Integer, Double, Decimal };

// A source value in its form: an integer as sign and magnitude, a double
// (with its origin when it was a float), or decimal digits.
struct Value {
    Form form = Form::Integer;
    bool negative = false;
    uint64_t magnitude = 0;
    double number = 0;
    bool fromFloat = false;
    bool signalling = false;
    Decimal dec;
};

// One conversion's arguments, as the reports and writers need them.
struct Job {
    uint16_t sourceClass = 0;
    uint16_t targetClass = 0;
    int mode = BASE_MODE_SILENT;
    uint32_t flags = BASE_CONV_ODBC3;
    int16_t scale = 0;
    std::size_t capacity = 0;
    int32_t targetCodePage = 0;
    BaseCodePageHook* hook = nullptr;

    bool odbc2() const { return (flags & BASE_CONV_ODBC2) != 0; }
    bool toApp() const { return (flags & BASE_CONV_TO_APP) != 0; }
    // From the application under ODBC 3 behaviour: truncation is an error.
    bool strictFromApp() const { return mode == BASE_MODE_FROM_APP && !odbc2(); }
    bool textOrBitTarget() const { return targetClass == BASE_VC_CHAR || targetClass == BASE_VC_BIT; }
    bool integerTarget() const { return targetClass >= BASE_VC_INT8 && targetClass <= BASE_VC_UINT64; }
    bool decimalSource() const
    {
        return sourceClass == BASE_VC_CHAR || sourceClass == BASE_VC_PACKED || sourceClass == BASE_VC_DIGITS;
    }
};

// Posts out of range (22003, or 22001 for text targets from the application
// under ODBC 3 behaviour); always VO_FAIL.
VoStatus outOfRange(const Job& j);
// Reports a lost fraction or cut text by mode; VO_FAIL when that is an error.
VoStatus truncation(const Job& j);

// Leading zeros and spaces and trailing zeros go; nothing left is zero.
void normalize(Decimal& d);
void fromInteger(bool negative, uint64_t magnitude, Decimal& d);
// The digits of a double as the C library's ecvt gives them (correctly
// rounded to the digit count), exponent flag set; false for NaN and the
// infinities.
bool fromDoubleEcvt(double x, int32_t digits, Decimal& d);
// Significant digits of a finite x > 0 rounded half up to n digits, trailing
// zeros removed; answers their count, the decimal exponent of the first
// digit through exp10.
int32_t roundedDigits(double x, int32_t n, char* out, int32_t* exp10);
// Decimal digits (at most the first 16) as a double; false when out of the
// double's range. Values too small for it become 0.
bool decimalToDouble(const Decimal& d, double* out);
// The mantissa digits and exponent of to_chars' scientific text.
int32_t scientificDigits(const char* text, const char* end, char* digits, int32_t* exp10);

// Text targets (BaseNumericText.cpp).
VoStatus writeText(const Job& j, const Value& v, void* target, std::size_t* length);
// The decimal layout of digits into text within the job's capacity.
VoStatus writeDecimalText(const Job& j, const Decimal& d, void* target, std::size_t* length);
// The float text of a value; *done is cleared (and d filled) when the
// decimal layout must place it.
VoStatus floatText(const Job& j, double x, bool fromFloat, bool signalling, void* target, std::size_t* length,
                   Decimal& d, bool* done);

} // namespace base_numeric
