// Switches of the environment. Each program keeps one table of them ({name, parser, owner, what it
// does}) and reads every row from the environment in one place; nothing else looks at the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// A switch as read: whether the variable exists, its text, and the number its row's parser made of it.
struct SwitchValue {
    bool set = false;
    std::string text;
    double real = 0;         // made by the parsers of real numbers
    std::uint64_t count = 0; // made by the parsers of counts
};

// Makes the number of a set switch from its text.
using SwitchParser = void (*)(SwitchValue& value);

struct SwitchRow {
    std::string_view name;
    SwitchParser parser;
    std::string_view owner; // the part of the program that acts on it
    std::string_view what;  // what it does, as --verbose and the README say it
};

// The parsers the programs share. A number that is not finite (NaN, infinity, out of range) reads as 0,
// and a count made of a number saturates instead of overflowing.
// Only whether the switch is set matters.
void parse_flag(SwitchValue& value);
// real = the decimal number at the start of the text.
void parse_real_switch(SwitchValue& value);
// count = that number truncated to a count.
void parse_count(SwitchValue& value);

// The decimal number at the start of the text (blanks before it skipped); 0 when there is none or when
// it is not finite.
double parse_real(std::string_view text);
// The number truncated to a count: 0 below 1 (NaN too), all ones at 2^64 and beyond.
std::uint64_t saturating_count(double value);

// The value of the row for the text; a null text is an unset variable.
SwitchValue parse_switch(const SwitchRow& row, const char* text);

// A program's table with the values read from the environment.
class SwitchSet {
public:
    explicit SwitchSet(std::span<const SwitchRow> rows) : rows_(rows) {}
    // Reads every row from the environment, once at start-up (tests read again after changing it, while
    // no other thread asks). It runs before the program starts threads of its own.
    void read();
    // The value of the row; the first question reads the environment when read has not run. Threads may
    // ask at once, the first question too.
    const SwitchValue& value(std::size_t row);
    std::span<const SwitchRow> rows() const { return rows_; }

private:
    std::span<const SwitchRow> rows_;
    std::vector<SwitchValue> values_;
    std::once_flag first_question_;
};

// "QOR_X (owner): what it does; unset" or "...; set to \"text\"".
std::string describe_switch(const SwitchRow& row, const SwitchValue& value);

} // namespace qor
