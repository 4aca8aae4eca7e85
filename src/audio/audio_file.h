#pragma once
// What counts as an audio file that the user interface may have read: one of the soundtrack
// dialog's extensions, and first bytes of a known audio container. Both checks are pure, so the
// command that reads files and its tests share them.
//
//   has_audio_extension("/music/Intro.WAV")        -> true   (case does not matter)
//   starts_like_audio(std::string("RIFF....WAVE")) -> true
#include <array>
#include <string_view>

namespace lumavant::audio {

// The extensions the soundtrack's open dialog offers, without the dot.
inline constexpr std::array<std::string_view, 7> kAudioFileExtensions = {"mp3", "wav", "ogg", "m4a", "aac",
                                                                         "flac", "aiff"};

// Bytes of the file's head that starts_like_audio needs at most.
inline constexpr std::size_t kAudioHeadBytes = 12;

// True when the file name's last extension is one of kAudioFileExtensions.
bool has_audio_extension(std::string_view path);

// True when `head` (the file's first bytes) opens one of: RIFF/WAVE, an ID3 tag, an MPEG audio
// frame sync, an ADTS frame, OggS, fLaC, FORM/AIFF (or AIFC), an ISO media "ftyp" box.
bool starts_like_audio(std::string_view head);

}  // namespace lumavant::audio
