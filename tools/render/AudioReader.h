#pragma once

// Reads an audio file block by block through libsndfile (WAV, W64, RF64, AIFF, FLAC, Ogg, MP3 and
// the rest it knows), trusting the file rather than its header: a data size left as a placeholder
// (0 or all ones, as an unfinished recording leaves it) means "to the end of the file", and a file
// shorter than its header says is read as far as it goes and reported. Plain C++ with no framework
// types, so that the fuzzer can drive it on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace render
{

// Opening a file sends the process's stderr to /dev/null for a moment (the decoders print on their
// own); it holds this lock meanwhile. Another thread that prints to stderr takes it too, or its
// message may be lost.
std::mutex& stderrLock();

class AudioReader
{
public:
    AudioReader();
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Opens a regular file. On failure returns false with a one-line reason.
    bool open(const std::string& path, std::string& error);
    // Opens bytes in memory, which must outlive the reader; `name` is used in messages.
    bool openMemory(const void* data, size_t size, const std::string& name, std::string& error);

    int channels() const;
    double sampleRate() const;
    // The length the file promises, in frames; only a guide (for progress), never trusted.
    int64_t expectedFrames() const;

    // Reads up to `frames` frames into one array per channel. Returns how many it read; fewer than
    // asked only at the end of the audio.
    int read(float* const* destination, int frames);
    int64_t framesRead() const;

    // Once the end is reached: a one-line warning when the audio stopped before the length the
    // header gives, naming the missing length; empty otherwise.
    std::string shortfallWarning() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace render
