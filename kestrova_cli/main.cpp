// kestrova: the command-line front of the conversion engine.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: kestrova <command> [options] [files]\n", stderr);
        return 2;
    }
    std::fprintf(stderr, "kestrova: unknown command '%s'\n", argv[1]);
    return 2;
}
