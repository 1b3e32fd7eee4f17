// Number conversions do not follow the process locale: under a locale whose
// decimal separator is a comma, numbers still read and write with a point.
#include "base/conv/BaseConvFromC.h"
#include "base/conv/BaseConvToC.h"
#include "tests/unit/base/BaseConvTestUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

class BaseConvLocale : public convtest::ConvTest {
protected:
    void SetUp() override
    {
        ConvTest::SetUp();
        // Installed by make deps; a missing locale is a failure, not a skip.
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
        ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    }
    void TearDown() override
    {
        std::setlocale(LC_ALL, "C");
        ConvTest::TearDown();
    }
    std::string toText(int16_t sqlType, const void* data, std::size_t length, uint16_t valueClass, int16_t scale = 0)
    {
        char buf[64] = {};
        SQLLEN len = 0;
        BaseOutString out(buf, sizeof buf, &len, nullptr);
        out.setTerminatorWidth(1);
        if (baseConvertToC(ctx, sqlType, 18, scale, false, SQL_C_CHAR, out, data, length, valueClass, 106,
                           nullptr) != VO_OK)
            return "!";
        return std::string(buf);
    }
    double toDouble(const std::string& text)
    {
        double d = -1;
        SQLLEN len = 0;
        BaseOutString out(&d, sizeof d, &len, nullptr);
        if (baseConvertToC(ctx, SQL_VARCHAR, 30, 0, false, SQL_C_DOUBLE, out, text.data(), text.size(),
                           BASE_VC_CHAR, 106, nullptr) != VO_OK)
            return -1;
        return d;
    }
    BaseToCContext ctx;
};

TEST_F(BaseConvLocale, NumbersKeepTheirPointUnderACommaLocale)
{
    double d = 2.5;
    EXPECT_EQ(toText(SQL_DOUBLE, &d, sizeof d, BASE_VC_DOUBLE), "2.5");
    float f = -1.125f;
    EXPECT_EQ(toText(SQL_REAL, &f, sizeof f, BASE_VC_FLOAT), "-1.125");
    EXPECT_EQ(toText(SQL_DECIMAL, "123.456", 7, BASE_VC_CHAR, 3), "123.456");
    EXPECT_DOUBLE_EQ(toDouble("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(toDouble(" -1.25E2 "), -125.0);
    EXPECT_EQ(toDouble("2,5"), -1);  // the comma is no decimal separator here

    BaseFromCContext from;
    char out[64] = {};
    std::size_t n = 0;
    ASSERT_EQ(baseConvertFromC(from, SQL_C_DOUBLE, 100, 0, false, &d, sizeof d, SQL_VARCHAR, BASE_VC_CHAR, 106, out,
                               &n, sizeof out, 0),
              VO_OK);
    EXPECT_EQ(std::string(out, n), "2.5");
}

} // namespace
