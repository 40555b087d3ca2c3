/* Written as CMake writes a batch. */
#include "../../../../../src/lib/a_length_text.cpp"

#include "../../../../../src/lib/b_length_check.cpp"
