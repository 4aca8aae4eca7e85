#include <string>
#include <vector>

#include "shell/run.h"
#include "util/heap_trim.h"

int main(int argc, char** argv) {
    // Before any thread: with an arena for nearly every thread, memory freed after a large piece
    // of work stays spread over arenas that no trim empties.
    lumavant::util::limit_heap_arenas(4);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return lumavant::shell::run(std::move(arguments));
}
