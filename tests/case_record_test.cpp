// Names folded as a disk that does not tell case apart folds them.
#include <gtest/gtest.h>

#include <string>

#include "case_record.h"

namespace {

TEST(FoldedCase, IsTheUpperCaseOfEachCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::string folded;
    };
    const Case cases[] = {
        {"ASCII", "Readme.txt", "README.TXT"},
        {"beyond ASCII", "\xc3\xa4pfel", "\xc3\x84PFEL"},                  // äpfel, ÄPFEL
        {"Greek final sigma", "\xcf\x82\xcf\x83", "\xce\xa3\xce\xa3"},      // ςσ, ΣΣ
        {"a letter without a single upper case", "stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},  // ß stays
        {"not UTF-8: bytes kept", "a\xff" "b\xc3", "A\xff" "B\xc3"},
        {"four bytes", "\xf0\x9f\x93\x81x", "\xf0\x9f\x93\x81X"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(copytool::foldedCase(c.text), c.folded) << c.name;
}

}  // namespace
