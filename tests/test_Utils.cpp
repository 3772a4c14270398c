#include "Utils.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

namespace {

struct IntCase {
    const char* text;
    bool error;
    int32_t value;
};

TEST(ParseInt, AcceptsPlainDecimalDigitsOnly) {
    const IntCase cases[] = {
        {"0", false, 0},
        {"7", false, 7},
        {"007", false, 7},
        {"123456", false, 123456},
        {"", false, 0},  // the empty word is a valid 0
        {"2147483647", false, INT32_MAX},
        // Beyond INT32_MAX the 32-bit pattern comes back; callers read it unsigned.
        {"2147483648", false, INT32_MIN},
        {"4294967295", false, -1},
        // Values that do not fit in 32 bits are malformed, never wrapped.
        {"4294967296", true, 0},
        {"4294967301", true, 0},
        {"99999999999999999999999999", true, 0},
        {"-1", true, 0},
        {"+1", true, 0},
        {" 1", true, 0},
        {"1 ", true, 0},
        {"0x10", true, 0},
        {"1e3", true, 0},
        {"1.0", true, 0},
        {"12a", true, 0},
        {nullptr, true, 0},  // an option given as the last word has no value
    };
    for (const IntCase& c : cases) {
        bool error = !c.error;
        const int32_t value = parseInt(c.text, &error);
        const std::string shown = c.text ? std::string("\"") + c.text + "\"" : "null";
        EXPECT_EQ(c.error, error) << "text " << shown;
        EXPECT_EQ(c.value, value) << "text " << shown;
    }
}

struct FloatCase {
    const char* text;
    bool error;
    float value;
};

TEST(ParseFloat, AcceptsDigitsWithOnePointAnywhere) {
    // The k-th digit after the point weighs 10^-k, each term rounded to single
    // precision and added left to right.
    const float zeroPointOneTwoThree = (0.0f + 1.0f / 10.0f) + 2.0f / 100.0f + 3.0f / 1000.0f;
    const FloatCase cases[] = {
        {"1.25", false, 1.25f},
        {".5", false, 0.5f},
        {"5.", false, 5.0f},
        {"12", false, 12.0f},
        {"0", false, 0.0f},
        {".", false, 0.0f},
        {"", false, 0.0f},
        {"0.123", false, zeroPointOneTwoThree},
        {"1.4", false, 0.4f + 1.0f},
        // Past about 39 decimals the digit weight is 0, not a failure.
        {"0.50000000000000000000000000000000000000000000000000000001", false, 0.5f},
        {"1.2.3", true, 0.0f},
        {"..", true, 0.0f},
        {"-1", true, 0.0f},
        {"+1", true, 0.0f},
        {"1e5", true, 0.0f},
        {"1,5", true, 0.0f},
        {" 1", true, 0.0f},
        {"inf", true, 0.0f},
        {"nan", true, 0.0f},
        // Too large for single precision: infinity would be a meaningless sigma.
        {"1000000000000000000000000000000000000000", true, 0.0f},
        {"9999999999999999999999999999999999999999999999999.5", true, 0.0f},
        {nullptr, true, 0.0f},
    };
    for (const FloatCase& c : cases) {
        bool error = !c.error;
        const float value = parseFloat(c.text, &error);
        const std::string shown = c.text ? std::string("\"") + c.text + "\"" : "null";
        EXPECT_EQ(c.error, error) << "text " << shown;
        uint32_t got, want;
        memcpy(&got, &value, 4);
        memcpy(&want, &c.value, 4);
        EXPECT_EQ(want, got) << "text " << shown << ": want " << c.value << ", got " << value;
    }
}

TEST(ParseFloat, LargestFiniteValueIsAccepted) {
    // 39 digits still round to a finite float: only infinity is refused.
    bool error = true;
    const float value = parseFloat("100000000000000000000000000000000000000", &error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(isfinite(value));
    EXPECT_GT(value, 9.9e37f);
}

TEST(Rdtsc, AdvancesBetweenReads) {
    const uint64_t first = rdtsc();
    const uint64_t second = rdtsc();
    EXPECT_GT(second, first);
}

}  // namespace
