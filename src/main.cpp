#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lumavant-studio %s\n", LUMAVANT_VERSION);
            return 0;
        }
    }
    std::fprintf(stderr, "lumavant-studio: nothing to run yet (try --version)\n");
    return 1;
}
