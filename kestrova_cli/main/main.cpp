// kestrova: the command-line front of the conversion engine.
#include "kestrova_cli/cli_main.h"

int main(int argc, char** argv)
{
    return kestrova::cli::runKestrova(argc, argv);
}
