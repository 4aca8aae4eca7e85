#pragma once
// The audio files the user interface may read back in this run: the paths the open dialog
// answered, and the soundtrack paths of the projects loaded. The shell tells it what its dialog
// answered through a hook handed in at start, so no command needs to know the dialogs; a project
// or an assistant's sequence that names some other file cannot make the studio read it.
//
// Paths are compared in their resolved form (symbolic links followed, "." and ".." removed), so
// two spellings of one file match. Safe from any thread.
//
//   list.allow("/home/ana/music/intro.wav");
//   list.allows("/home/ana/music/../music/intro.wav")  -> true
//   list.allows("/home/ana/.ssh/id_ed25519")           -> false
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace lumavant::state {

class AudioFileAllowList {
public:
    void allow(std::string_view path);
    bool allows(std::string_view path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;  // resolved forms
};

}  // namespace lumavant::state
