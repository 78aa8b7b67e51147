#pragma once

// The renderer's output file, written so that no existing file is ever lost: the target is checked
// before any work (not the input, not a directory or device, writable as `cp` would require), the
// WAV is streamed into a temporary file beside it, and only a complete file replaces the target,
// keeping its mode, in one rename. Through a symlink, the file it points to is replaced.

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/types.h>

namespace render
{

struct OutputTarget
{
    juce::File file; // the file to replace or create, symlinks resolved
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Decides where `output` is written. Refuses, with a one-line reason, an output that is the input
// (by device and inode, whatever the names), a directory or anything but a regular file, a target
// or folder the user may not write, a dangling symlink and a missing folder.
bool checkOutputTarget(const juce::File& input, const juce::File& output, OutputTarget& target,
                       juce::String& error);

class WavOutput
{
public:
    WavOutput();
    ~WavOutput(); // removes the temporary file unless commit succeeded
    WavOutput(const WavOutput&) = delete;
    WavOutput& operator=(const WavOutput&) = delete;

    // flac: FLAC through libsndfile with 16 or 24 bits; otherwise WAV with 16, 24 or 32 (float).
    bool open(const OutputTarget& target, double sampleRate, int channels, int bits, juce::String& error,
              bool flac = false);
    bool write(const float* const* channels, int frames);
    // Why the last write failed, as the system said it.
    juce::String writeError() const;
    // Completes the file and puts it in the target's place.
    bool commit(juce::String& error);

    // Gives up: removes the temporary file, leaves the target as it was.
    void abandon() { discard(); }

    // The temporary file's path while one exists (for removal on an interrupt), else empty.
    const char* temporaryPath() const { return temporary.c_str(); }

private:
    void discard();

    OutputTarget target;
    std::string temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr; // owned by the writer
    int channels = 0;
    struct SoundFile; // the FLAC writer
    std::unique_ptr<SoundFile> soundFile;
};

} // namespace render
