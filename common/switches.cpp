/*
 * Reads a table of switches from the environment: parse_switch copies a variable's text into a
 * value and lets the row's parser turn it into a number. SwitchSet keeps the values in row order,
 * so a row's index in the table is its index in values_ too. A lookup before any read triggers one
 * through the once flag.
 */
#include "common/switches.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qor {

void parse_flag(SwitchValue&) {}

void parse_real_switch(SwitchValue& value) {
    value.real = parse_real(value.text);
}

void parse_count(SwitchValue& value) {
    value.count = saturating_count(parse_real(value.text));
}

double parse_real(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos)
        return 0;
    text.remove_prefix(start);
    // from_chars takes a minus but no plus, so one plus is dropped; "+-5" keeps its plus and reads
    // as 0, not -5.
    if (text.starts_with('+') && !text.substr(1).starts_with('-'))
        text.remove_prefix(1);
    double value = 0;
    std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range and non-finite alike read as 0, as the word "nan" or "inf" does.
    if (r.ec != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

std::uint64_t saturating_count(double value) {
    // The negated test also catches NaN, which fails every ordered comparison.
    if (!(value > 0))
        return 0;
    // This is 2^64 exactly; casting it or anything larger would be undefined.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

SwitchValue parse_switch(const SwitchRow& row, const char* text) {
    SwitchValue value;
    if (!text)
        return value;
    value.set = true;
    value.text = text;
    row.parser(value);
    return value;
}

void SwitchSet::read() {
    std::vector<SwitchValue> values;
    values.reserve(rows_.size());
    for (const SwitchRow& row : rows_)
        values.push_back(parse_switch(row, std::getenv(std::string(row.name).c_str())));
    values_ = std::move(values);
}

const SwitchValue& SwitchSet::value(std::size_t row) {
    std::call_once(first_question_, [this] {
        if (values_.size() != rows_.size())
            read();
    });
    return values_[row];
}

std::string describe_switch(const SwitchRow& row, const SwitchValue& value) {
    return fmt::format("{} ({}): {}; {}", row.name, row.owner, row.what,
                       value.set ? fmt::format("set to \"{}\"", value.text) : std::string("unset"));
}

} // namespace qor
