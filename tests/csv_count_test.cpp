// Counting a byte eight at a time, as the loader counts line ends to size its
// arrays: every byte value next to the one counted, runs of it, and every
// alignment and length, against a count one byte at a time.
#include "csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

TEST(CsvCount, CountsAByteAtEveryAlignmentAndLength)
{
    std::mt19937 random(5);
    for (const char byte : {'\n', '\r', '\0', '\x80', '\xFF'}) {
        std::string text(300, ' ');
        for (char &c : text) {
            const unsigned pick = random() % 6;
            // The byte itself, its neighbours (a borrow or carry would count
            // them), the bytes with its high bit flipped, and others.
            c = pick == 0   ? byte
                : pick == 1 ? static_cast<char>(byte + 1)
                : pick == 2 ? static_cast<char>(byte - 1)
                : pick == 3 ? static_cast<char>(byte ^ '\x80')
                            : static_cast<char>(random());
        }
        text.replace(100, 20, 20, byte); // a run of it
        for (size_t start = 0; start < 16; start++)
            for (size_t length = 0; start + length <= text.size(); length += 7) {
                const char *begin = text.data() + start;
                size_t expected = 0;
                for (size_t i = 0; i < length; i++)
                    expected += begin[i] == byte;
                ASSERT_EQ(csv::count_bytes(begin, begin + length, byte), expected)
                    << "start " << start << ", length " << length;
            }
    }
}

// Long texts made almost only of the byte, past the lengths where a count
// kept in a byte of a wide register would overflow.
TEST(CsvCount, CountsLongRunsOfTheByte)
{
    for (const char byte : {'\n', '\xFF'}) {
        std::string text(20'000, byte);
        for (size_t i = 0; i < text.size(); i += 997)
            text[i] = 'x';
        for (const size_t length : {4079, 4080, 4081, 4096, 8161, 20'000})
            for (size_t start = 0; start < 4 && start + length <= text.size(); start++) {
                const char *begin = text.data() + start;
                const auto expected = static_cast<size_t>(std::count(begin, begin + length, byte));
                ASSERT_EQ(csv::count_bytes(begin, begin + length, byte), expected)
                    << "start " << start << ", length " << length;
            }
    }
}
