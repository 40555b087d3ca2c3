// One private copy of a transcription's source, made as a transcription run makes it: the file
// opened and stamped, copied through that descriptor into a folder, released. Timed from
// outside against `cp` by private_copy.sh.
// Usage: bench_private_copy <source (absolute path)> <folder>
#include "Kestrova/transcription_core/core/transcription_control.h"
#include "Kestrova/transcription_core/input/transcription_input.h"

#include <iostream>

int main(int argc, char** argv)
{
    using kestrova::transcription::TranscriptionControl;
    using kestrova::transcription::TranscriptionInput;
    if (argc != 3) {
        std::cerr << "usage: bench_private_copy <source (absolute path)> <folder>\n";
        return 2;
    }
    auto input = TranscriptionInput::open(argv[1]);
    if (!input) {
        std::cerr << "open: " << input.error() << "\n";
        return 1;
    }
    TranscriptionControl control;
    auto copy = (*input)->makePrivateCopy(argv[2], control, std::nullopt);
    if (!copy) {
        std::cerr << "copy: " << copy.error() << "\n";
        return 1;
    }
    return 0;
}
