#pragma once
// The ordered reply of a declared record or a list of them: written by the record's own writer,
// members in declaration order and numbers in their own width (see Reply::ordered).
#include "commands/invoke.h"
#include "json/record.h"

namespace lumavant::commands {

template <class T>
Reply ordered_reply(const T& record) {
    return Reply::ordered(json::to_compact(record));
}

}  // namespace lumavant::commands
