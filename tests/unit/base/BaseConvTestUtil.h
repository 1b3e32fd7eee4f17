// Shared pieces of the conversion tests: a current error list per test, with
// message templates that show their parameters, and short readers of what
// a conversion posted.
#pragma once

#include "base/conv/BaseConvMatrix.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace convtest {

// Every message text is "<number>:%d1,%d2,%d3", so an error's text shows its
// number and its parameters.
inline std::size_t numberedTemplates(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    std::string text = std::to_string(id) + ":%d1,%d2,%d3";
    std::size_t n = std::min(text.size(), capacity - 1);
    for (std::size_t k = 0; k < n; ++k)
        buffer[k] = static_cast<char16_t>(text[k]);
    buffer[n] = 0;
    return n;
}

// One diagnostic as a test sees it.
struct Diag {
    uint16_t index;      // error index (SQLSTATE id)
    uint16_t message;
    bool warning;
    std::string text;    // ASCII of the text
};

class ConvTest : public ::testing::Test {
protected:
    void SetUp() override { voSetMessageSource(numberedTemplates); }
    void TearDown() override { voSetMessageSource(nullptr); }

    std::vector<Diag> diags()
    {
        std::vector<Diag> out;
        VoErrorList& list = m_scope.list();
        for (uint32_t k = 0; k < list.count(); ++k) {
            VoError* e = list.element(k);
            std::string text;
            for (const char16_t* t = e->getTextW(); *t != 0; ++t)
                text.push_back(static_cast<char>(*t));
            out.push_back({e->sqlStateId(), e->messageNumber(), e->isWarning(), text});
        }
        return out;
    }
    // The error index of the one diagnostic posted, 0 when none; a test
    // failure when more than one was posted.
    uint16_t onlyIndex()
    {
        std::vector<Diag> d = diags();
        EXPECT_LE(d.size(), 1u);
        return d.empty() ? 0 : d.back().index;
    }
    bool lastIsWarning()
    {
        std::vector<Diag> d = diags();
        return !d.empty() && d.back().warning;
    }
    void clear() { m_scope.list().clear(); }

    VoErrorListScope m_scope;
};

} // namespace convtest
