// The order the file managers list names in, without a collator: case and accents count only
// to break ties, embedded numbers count by value.
#pragma once

#include <string_view>

namespace kestrova::app {

// Negative, zero or positive as `a` sorts before, with or after `b`. Letters compare without
// case or accents (accents then break the tie), ASCII digit runs by value ("9" before "10",
// "02" equal to "2"), compatibility forms by what they stand for ("½" as "1⁄2"); blanks sort
// before punctuation and symbols, those before digits, digits before letters. Invalid UTF-8
// bytes compare as U+FFFD. Any thread.
int compareNaturally(std::string_view a, std::string_view b);

} // namespace kestrova::app
