#pragma once
// The audio files the user interface may read back in this run: the files the open dialog
// answered, and the soundtracks named by the projects loaded (their sequences' and their presets'
// shows'). The shell tells it what its dialog answered through a hook handed in at start, so no
// command needs to know the dialogs; a project or an assistant's sequence that names some other
// file cannot make the studio read it.
//
// An entry is a resolved path (symbolic links followed, "." and ".." removed, so two spellings of
// one file match) together with the device and inode of the file found there when it was allowed.
// A reader opens the name once and compares its open descriptor with the entry
// (`matches`): a name swapped for a link to another file after it was chosen opens a file of
// another inode and is refused. A name that held no file when it was allowed matches nothing.
// Safe from any thread.
//
//   list.allow("/home/ana/music/intro.wav");
//   auto entry = list.find("/home/ana/music/../music/intro.wav");   // the entry of intro.wav
//   int fd = ::open(path, O_RDONLY); struct stat info; ::fstat(fd, &info);
//   entry && entry->matches(info)                                      // read from fd only then
//   list.find("/home/ana/.ssh/id_ed25519")                            // none
#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumavant::state {

struct AllowedAudioFile {
    std::optional<dev_t> device;  // none: no file was there when the name was allowed
    ino_t inode = 0;

    bool matches(const struct stat& opened) const { return device && *device == opened.st_dev && inode == opened.st_ino; }
};

class AudioFileAllowList {
public:
    // Allows the file at `path` now; allowing a name again takes the file found there now.
    void allow(std::string_view path);
    // The entry of `path`'s resolved form; none for a name never allowed.
    std::optional<AllowedAudioFile> find(std::string_view path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, AllowedAudioFile> files_;  // by resolved form
};

}  // namespace lumavant::state
