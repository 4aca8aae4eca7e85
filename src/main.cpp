#include <string>
#include <vector>

#include "shell/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return lumavant::shell::run(std::move(arguments));
}
