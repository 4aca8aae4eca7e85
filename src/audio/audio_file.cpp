#include "audio/audio_file.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace lumavant::audio {

bool has_audio_extension(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;  // ".wav" alone is a hidden file's name
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kAudioFileExtensions.begin(), kAudioFileExtensions.end(), extension) != kAudioFileExtensions.end();
}

bool starts_like_audio(std::string_view head) {
    auto at = [&](std::size_t offset, std::string_view magic) { return head.substr(std::min(offset, head.size())).starts_with(magic); };
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    if (at(0, "RIFF") && at(8, "WAVE")) return true;
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return true;
    if (at(0, "ID3") || at(0, "OggS") || at(0, "fLaC")) return true;
    if (at(4, "ftyp")) return true;
    if (head.size() >= 2 && byte(0) == 0xFF) {
        // ADTS: 12 sync bits and layer 0; an MPEG audio frame: 11 sync bits, a version other than
        // the reserved one and a layer other than the reserved 0.
        if ((byte(1) & 0xF6) == 0xF0) return true;
        if ((byte(1) & 0xE0) == 0xE0 && (byte(1) & 0x18) != 0x08 && (byte(1) & 0x06) != 0x00) return true;
    }
    return false;
}

}  // namespace lumavant::audio
